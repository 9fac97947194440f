// Push buttons: SW1 steps the colour, SW2 the blink rate, each on release.
#include "app_test_support.h"

namespace {

using apptest::kGreen;
using apptest::kRed;

// Every value a variable takes during a run, in order, each change once.
template <typename T, typename Read>
std::vector<T> recordChanges(const Timeline& s, uint64_t until, Read read) {
  std::vector<T> seen;
  fake::Options o;
  o.observer = [&](uint64_t) {
    if (seen.empty() || !(seen.back() == read())) seen.push_back(read());
  };
  fake::run(s, until, o);
  if (seen.empty() || !(seen.back() == read())) seen.push_back(read());
  return seen;
}

TEST(Sw1, StepsThroughTheSevenColoursAndWrapsToGreen) {
  Timeline s;
  for (int i = 1; i <= 9; ++i) s.press(100 * i * kMs, Button::Sw1, 10 * kMs);
  const std::vector<int32_t> colours = recordChanges<int32_t>(s, 1000, [] { return Color; });
  EXPECT_EQ(colours, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 1, 2}));
}

TEST(Sw1, FirstPressAfterResetBlinksGreenAtTheStartRate) {
  Timeline s;
  s.press(100 * kMs, Button::Sw1, 5 * kMs);
  fake::Run r = fake::run(s, 2200);
  EXPECT_EQ(apptest::trace(r), (apptest::Trace{{105, kGreen}, {1105, 0}, {2105, kGreen}}));
}

TEST(Sw2, StepsThroughTheRateCycle) {
  Timeline s;
  for (int i = 1; i <= 7; ++i) s.press(100 * i * kMs, Button::Sw2, 10 * kMs);
  using Rate = std::pair<int32_t, int32_t>;  // count_sw2, Blink_Delay
  const std::vector<Rate> rates = recordChanges<Rate>(s, 800, [] {
    return Rate{count_sw2, Blink_Delay};
  });
  EXPECT_EQ(rates,
            (std::vector<Rate>{
                {0, 1000}, {1, 250}, {2, 125}, {3, 62}, {4, 31}, {5, 15}, {6, 1000}, {1, 250}}));
}

// Rate index 3 is 61 ms from "blink8" but 62 ms from SW2; SW2 continues from
// the index a blink command set.
struct RateCase {
  std::string line;  // typed first, if any
  int presses;       // then SW2 presses
  int32_t delay;
  int32_t rate;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.line << " + SW2 x" << c.presses; }

class RateTable : public testing::TestWithParam<RateCase> {};

TEST_P(RateTable, CommandAndButtonShareTheIndex) {
  const RateCase& c = GetParam();
  Timeline s;
  if (!c.line.empty()) s.send(0, c.line + "\r");
  for (int i = 1; i <= c.presses; ++i) s.press(100 * i * kMs, Button::Sw2, 10 * kMs);
  fake::run(s, 100 * c.presses + 50);
  EXPECT_EQ(Blink_Delay, c.delay);
  EXPECT_EQ(count_sw2, c.rate);
}

INSTANTIATE_TEST_SUITE_P(Rates, RateTable,
                         testing::Values(RateCase{"blink8", 0, 61, 3}, RateCase{"blink8", 1, 31, 4},
                                         RateCase{"", 3, 62, 3}, RateCase{"blink8", 6, 62, 3},
                                         RateCase{"blink32", 1, 1000, 6},
                                         RateCase{"blink1", 1, 250, 1}));

// Both buttons held together while the LED is red at 1000 ms: SW1 is looked
// at first and waited for; SW2 then steps only if it is still held.
struct BothCase {
  const char* name;
  uint64_t sw1_up;
  uint64_t sw2_up;
  int32_t delay;
  int32_t rate;
};

void PrintTo(const BothCase& c, std::ostream* os) { *os << c.name; }

class BothButtons : public testing::TestWithParam<BothCase> {};

TEST_P(BothButtons, Sw1FirstThenSw2IfStillHeld) {
  const BothCase& c = GetParam();
  Timeline s;
  s.hold(100 * kMs, Button::Sw1).hold(100 * kMs, Button::Sw2);
  s.release(c.sw1_up * kMs, Button::Sw1).release(c.sw2_up * kMs, Button::Sw2);
  fake::Options o;
  o.setup = [] { Color = 4; };
  fake::run(s, 300, o);
  EXPECT_EQ(Color, 5);
  EXPECT_EQ(Blink_Delay, c.delay);
  EXPECT_EQ(count_sw2, c.rate);
}

INSTANTIATE_TEST_SUITE_P(Buttons, BothButtons,
                         testing::Values(BothCase{"Sw2UpLast", 120, 140, 250, 1},
                                         BothCase{"Sw2UpFirst", 140, 120, 1000, 0},
                                         BothCase{"UpTogether", 120, 120, 1000, 0}),
                         [](const testing::TestParamInfo<BothCase>& info) {
                           return std::string(info.param.name);
                         });

// A held button holds everything: the LED phase stretches and typed bytes
// wait until the release.
TEST(Sw1, HoldingItFreezesTheLedAndTheConsole) {
  Timeline s;
  s.send(0, "color red\r");
  s.hold(500 * kMs, Button::Sw1).send(600 * kMs, "x").release(2500 * kMs, Button::Sw1);
  fake::Run r = fake::run(s, 4100);
  // 500 ticks of the on phase before the hold, 500 after it.
  EXPECT_EQ(apptest::trace(r), (apptest::Trace{{0, kRed}, {3000, 0}, {4000, kRed | kGreen}}));
  ASSERT_EQ(r.output(), "color red\n\rx");
  EXPECT_GE(r.tx.back().ms, 2500u);
  EXPECT_LE(r.tx.back().ms, 2501u);
}

}  // namespace
