// Main loop, blinker and the responsive delay, in ticks of virtual time.
#include <climits>

#include "app_test_support.h"

namespace {

using apptest::kBlue;
using apptest::kGreen;
using apptest::kRed;
using apptest::kWhite;
using apptest::Trace;

TEST(Blinker, DarkAfterResetAndPollingWithoutTicks) {
  Timeline s;
  s.send(7000 * kMs, "x");
  fake::Run r = fake::run(s, 10000);
  EXPECT_EQ(r.inits, 1u);
  EXPECT_TRUE(r.led.empty());
  EXPECT_EQ(r.ticks, 0u);
  ASSERT_EQ(r.tx.size(), 1u);
  EXPECT_EQ(r.tx[0].ms, 7000u);  // taken at once, not at the end of a delay
}

struct CodeCase {
  const char* word;
  uint32_t code;
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.word; }

class LedCode : public testing::TestWithParam<CodeCase> {};

TEST_P(LedCode, EachColourLightsItsLeds) {
  Timeline s;
  s.send(0, std::string("color ") + GetParam().word + "\r");
  fake::Run r = fake::run(s, 2001);
  const uint32_t code = GetParam().code;
  EXPECT_EQ(apptest::trace(r), (Trace{{0, code}, {1000, 0}, {2000, code}}));
}

INSTANTIATE_TEST_SUITE_P(Colours, LedCode,
                         testing::Values(CodeCase{"green", kGreen}, CodeCase{"blue", kBlue},
                                         CodeCase{"cyan", kBlue | kGreen}, CodeCase{"red", kRed},
                                         CodeCase{"yellow", kRed | kGreen},
                                         CodeCase{"magenta", kRed | kBlue},
                                         CodeCase{"white", kWhite}),
                         [](const testing::TestParamInfo<CodeCase>& info) {
                           return std::string(info.param.word);
                         });

struct TraceCase {
  const char* name;
  std::vector<std::pair<uint64_t, std::string>> sends;
  uint64_t until;
  Trace led;
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

class LedTrace : public testing::TestWithParam<TraceCase> {};

TEST_P(LedTrace, ChangesAtPhaseBoundariesOnly) {
  const TraceCase& c = GetParam();
  Timeline s;
  for (const auto& [ms, bytes] : c.sends) s.send(ms * kMs, bytes);
  fake::Run r = fake::run(s, c.until);
  EXPECT_EQ(apptest::trace(r), c.led);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, LedTrace,
    testing::Values(
        // Color 4, Blink_Delay 15: 15 ticks on, 15 off.
        TraceCase{"Red15",
                  {{0, "blink32\rcolor red\r"}},
                  91,
                  {{0, kRed}, {15, 0}, {30, kRed}, {45, 0}, {60, kRed}, {75, 0}, {90, kRed}}},
        TraceCase{"White1000",
                  {{0, "color white\r"}},
                  4001,
                  {{0, kWhite}, {1000, 0}, {2000, kWhite}, {3000, 0}, {4000, kWhite}}},
        // A new colour waits for the next on phase, from either phase.
        TraceCase{"ColourDuringOn",
                  {{0, "color red\r"}, {500, "color blue\r"}},
                  2001,
                  {{0, kRed}, {1000, 0}, {2000, kBlue}}},
        TraceCase{"ColourDuringOff",
                  {{0, "color red\r"}, {1500, "color blue\r"}},
                  2001,
                  {{0, kRed}, {1000, 0}, {2000, kBlue}}},
        // A running delay keeps its length; the next phase takes the new one.
        TraceCase{"RateDuringOn",
                  {{0, "color red\r"}, {500, "blink32\r"}},
                  1046,
                  {{0, kRed}, {1000, 0}, {1015, kRed}, {1030, 0}, {1045, kRed}}},
        TraceCase{"RateDuringOff",
                  {{0, "color red\r"}, {1500, "blink32\r"}},
                  2031,
                  {{0, kRed}, {1000, 0}, {2000, kRed}, {2015, 0}, {2030, kRed}}}),
    [](const testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

// Bytes that arrive during a long on phase are each taken within a tick, one
// per tick, while the LED stays as it is.
TEST(Blinker, BytesDuringALongPhaseAreTakenOnePerTick) {
  Timeline s;
  s.send(0, "color red\r").send(500 * kMs, "ab").send(700 * kMs, "c");
  fake::Run r = fake::run(s, 999);
  EXPECT_EQ(apptest::trace(r), (Trace{{0, kRed}}));
  ASSERT_EQ(r.output(), "color red\n\rabc");
  const size_t a = r.tx.size() - 3;
  EXPECT_EQ(r.tx[a].ms, 500u);
  EXPECT_EQ(r.tx[a + 1].ms, 501u);
  EXPECT_EQ(r.tx[a + 2].ms, 700u);
}

struct DelayCase {
  int32_t n;
  uint64_t ticks;
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << "delayMs(" << c.n << ")"; }

class Delay : public testing::TestWithParam<DelayCase> {};

// A byte and a button press wait from the start; only a delay that ticks
// looks at them.
TEST_P(Delay, PollsAtEachTickAndNotOtherwise) {
  const DelayCase& c = GetParam();
  Timeline s;
  s.send(0, "x").press(0, Button::Sw1, 50 * kMs);
  fake::Options o;
  o.entry = [n = c.n] { delayMs(n); };
  fake::Run r = fake::run(s, 1000, o);
  EXPECT_EQ(r.ticks, c.ticks);
  const bool polled = c.ticks > 0;
  EXPECT_EQ(r.output(), polled ? "x" : "");
  EXPECT_EQ(Color, polled ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Ticks, Delay,
                         testing::Values(DelayCase{0, 0}, DelayCase{-1, 0}, DelayCase{INT32_MIN, 0},
                                         DelayCase{1, 1}, DelayCase{3, 3}));

}  // namespace
