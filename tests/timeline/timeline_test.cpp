// The shared vocabulary of input over time: the duration grammar and its
// formatter, the byte escapes, timelines and their text form, and names.
#include "huectl/timeline/timeline.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "huectl/timeline/duration.h"
#include "huectl/timeline/escape.h"
#include "huectl/timeline/names.h"

namespace huectl::timeline {
namespace {

struct DurationCase {
  const char* text;
  std::optional<uint64_t> ns;  // nullopt: must be refused
};

void PrintTo(const DurationCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }

class DurationTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationTest, ParsesExactlyOrRefusesOnOneLine) {
  const DurationCase& c = GetParam();
  if (c.ns) {
    EXPECT_EQ(parseDuration(c.text), *c.ns) << c.text;
    return;
  }
  try {
    parseDuration(c.text);
    ADD_FAILURE() << "'" << c.text << "' was accepted";
  } catch (const ParseError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("'" + std::string(c.text) + "'"), std::string::npos) << what;
    EXPECT_EQ(what.find('\n'), std::string::npos) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, DurationTest,
    ::testing::Values(DurationCase{"0", 0}, DurationCase{"0s", 0}, DurationCase{"0ms", 0},
                      DurationCase{"17ns", 17}, DurationCase{"250us", 250'000},
                      DurationCase{"500ms", 500'000'000}, DurationCase{"3s", 3 * kSec},
                      DurationCase{"90s", 90 * kSec}, DurationCase{"1min", kMin},
                      DurationCase{"2min", 2 * kMin}, DurationCase{"1h", kHour},
                      DurationCase{"1.5s", 1'500'000'000}, DurationCase{"1.5min", 90 * kSec},
                      DurationCase{"0.5ms", 500'000}, DurationCase{".5s", 500'000'000},
                      DurationCase{"2.s", 2 * kSec}, DurationCase{"1.000000001s", 1'000'000'001},
                      DurationCase{"1.2500us", 1'250}, DurationCase{"0010ms", 10 * kMs},
                      // Compound terms, in falling order.
                      DurationCase{"1min30s", 90 * kSec}, DurationCase{"1h30min", 90 * kMin},
                      DurationCase{"1h2min3.456s", kHour + 2 * kMin + 3'456 * kMs},
                      DurationCase{"1min1ms", kMin + kMs}, DurationCase{"2s500ms", 2'500 * kMs},
                      DurationCase{"1h1ns", kHour + 1}, DurationCase{"1min30.5s", 90'500 * kMs},
                      // Exact however many digits: no floating point anywhere.
                      DurationCase{"0.999999999h", 3'599'999'996'400},
                      DurationCase{"0.6666667h", 2'400'000'120'000},
                      DurationCase{"0.00000000001h", 36},
                      DurationCase{"1.0000000000000000000s", kSec},
                      DurationCase{"18446744073s", 18'446'744'073'000'000'000u},
                      DurationCase{"5124095h34min33.709551615s", UINT64_MAX},
                      DurationCase{"18446744073709551615ns", UINT64_MAX}));

INSTANTIATE_TEST_SUITE_P(
    Refused, DurationTest,
    ::testing::Values(DurationCase{"", std::nullopt}, DurationCase{"ms", std::nullopt},
                      DurationCase{"s", std::nullopt}, DurationCase{"5", std::nullopt},
                      DurationCase{"1.5", std::nullopt}, DurationCase{"-1s", std::nullopt},
                      DurationCase{"+1s", std::nullopt}, DurationCase{"1 s", std::nullopt},
                      DurationCase{"1 h", std::nullopt}, DurationCase{" 1s", std::nullopt},
                      DurationCase{"1s ", std::nullopt}, DurationCase{"1S", std::nullopt},
                      DurationCase{"1m", std::nullopt}, DurationCase{"1h30m", std::nullopt},
                      DurationCase{"1d", std::nullopt}, DurationCase{"1sec", std::nullopt},
                      DurationCase{"1.5ns", std::nullopt},
                      DurationCase{"0.0000000001s", std::nullopt},
                      DurationCase{"0.1234567890123456789012h", std::nullopt},
                      DurationCase{"1e3ms", std::nullopt}, DurationCase{"1..5s", std::nullopt},
                      DurationCase{".s", std::nullopt}, DurationCase{"0x10ms", std::nullopt},
                      DurationCase{"30s1min", std::nullopt}, DurationCase{"1s1s", std::nullopt},
                      DurationCase{"1.5min30s", std::nullopt}, DurationCase{"1min30", std::nullopt},
                      DurationCase{"18446744074s", std::nullopt},
                      DurationCase{"99999999999999h", std::nullopt},
                      DurationCase{"5124095h34min33.709551616s", std::nullopt},
                      DurationCase{"99999999999999999999ns", std::nullopt},
                      DurationCase{"184467440737095516150000000000000ns", std::nullopt}));

TEST(Duration, MessagesSayWhatIsWrong) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"5", "no unit"},
      {"1h30m", "minutes are min"},
      {"5d", "unknown unit 'd'"},
      {"30s1min", "out of order"},
      {"1.5ns", "finer than 1ns"},
      {"99999999999999h", "too long (at most 5124095h34min33.709551615s)"},
      {"1.5min30s", "only the last term"},
  };
  for (const auto& c : cases) {
    try {
      parseDuration(c.text);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const ParseError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(Duration, FormatIsExactAndReadsBack) {
  const struct {
    uint64_t ns;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1, "1ns"},
      {17, "17ns"},
      {999, "999ns"},
      {1'500, "1.5us"},
      {250'000, "250us"},
      {15 * kMs, "15ms"},
      {1'500'000'000, "1.5s"},
      {1'000'000'001, "1.000000001s"},
      {2'500 * kMs, "2.5s"},
      {90 * kSec, "1min30s"},
      {61'500 * kMs, "1min1.5s"},
      {kMin + 500 * kMs, "1min0.5s"},
      {kHour, "1h"},
      {kHour + 1, "1h0min0.000000001s"},
      {kHour + 81'127'812, "1h0min0.081127812s"},  // a soak's hour, not "1h81.127812ms"
      {kHour + kMin, "1h1min"},
      {kHour + 5 * kSec, "1h0min5s"},
      {kHour + 2 * kMin + 3'456 * kMs, "1h2min3.456s"},
      {3'599'999'996'400, "59min59.9999964s"},
      {UINT64_MAX, "5124095h34min33.709551615s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDuration(c.ns), c.text);
    EXPECT_EQ(parseDuration(formatDuration(c.ns)), c.ns) << formatDuration(c.ns);
  }
  for (uint64_t ns = 1; ns < UINT64_MAX / 7; ns = ns * 7 + 3) {
    EXPECT_EQ(parseDuration(formatDuration(ns)), ns) << formatDuration(ns);
  }
}

TEST(Duration, SecondsForMessagesReadBackToTheMicrosecond) {
  EXPECT_EQ(formatSeconds(0), "0.000000s");
  EXPECT_EQ(formatSeconds(1'234'567), "0.001234s");
  EXPECT_EQ(formatSeconds(3 * kSec + 62), "3.000000s");
  EXPECT_EQ(formatSeconds(kHour), "3600.000000s");
  EXPECT_EQ(parseDuration(formatSeconds(1'234'567)), 1'234'000u);
}

struct EscapeCase {
  const char* text;
  std::optional<std::string> bytes;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, ExpandsOrRefuses) {
  const EscapeCase& c = GetParam();
  if (c.bytes) {
    EXPECT_EQ(unescape(c.text), *c.bytes) << c.text;
  } else {
    EXPECT_THROW(unescape(c.text), ParseError) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EscapeTest,
    ::testing::Values(
        EscapeCase{"color red\\r", std::string("color red\r")},
        EscapeCase{"a\\nb", std::string("a\nb")}, EscapeCase{"ab\\b", std::string("ab\b")},
        EscapeCase{"\\x41\\x7e", std::string("A~")}, EscapeCase{"\\xff", std::string("\xff")},
        EscapeCase{"\\x00", std::string(1, '\0')}, EscapeCase{"\\0", std::string(1, '\0')},
        EscapeCase{"\\\\r", std::string("\\r")}, EscapeCase{"\\t\\e", std::string("\t\x1b")},
        EscapeCase{"x:y:z", std::string("x:y:z")}, EscapeCase{"", std::string()},
        EscapeCase{"\\xAb", std::string("\xab")},
        // Refused.
        EscapeCase{"\\", std::nullopt}, EscapeCase{"abc\\", std::nullopt},
        EscapeCase{"\\q", std::nullopt}, EscapeCase{"\\x", std::nullopt},
        EscapeCase{"\\x4", std::nullopt}, EscapeCase{"\\x4g", std::nullopt},
        EscapeCase{"\\R", std::nullopt}));

TEST(Escape, WritesControlBytesReadablyAndReadsEveryByteBack) {
  EXPECT_EQ(escape("color red\r\n"), "color red\\r\\n");
  EXPECT_EQ(escape(std::string("a\\b\t\b\x1b\x7f\x80\xff", 9) + std::string(1, '\0')),
            "a\\\\b\\t\\b\\e\\x7f\\x80\\xff\\x00");
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(unescape(escape(all)), all);
}

TEST(Input, SendTakesTheRestVerbatimWithEscapes) {
  const Input in = parseInput("500ms:send:color red\\r");
  EXPECT_EQ(in.at_ns, 500 * kMs);
  EXPECT_EQ(in.kind, Input::Kind::Bytes);
  EXPECT_EQ(in.bytes, "color red\r");
  // Colons after send: belong to the text.
  EXPECT_EQ(parseInput("0:send:a:b").bytes, "a:b");
}

TEST(Input, PressWithAndWithoutHold) {
  Input in = parseInput("1s:press:sw1");
  EXPECT_EQ(in.at_ns, kSec);
  EXPECT_EQ(in.kind, Input::Kind::Press);
  EXPECT_EQ(in.button, Button::Sw1);
  EXPECT_EQ(in.hold_ns, kDefaultPressNs);
  in = parseInput("1.5s:press:sw2:300ms");
  EXPECT_EQ(in.at_ns, 1'500 * kMs);
  EXPECT_EQ(in.button, Button::Sw2);
  EXPECT_EQ(in.hold_ns, 300 * kMs);
  EXPECT_EQ(parseInput("0:press:SW2").button, Button::Sw2);
  EXPECT_EQ(parseInput("1min30s:press:sw1:1.5s").at_ns, 90 * kSec);
}

TEST(Input, HoldAndRelease) {
  Input in = parseInput("250us:hold:sw1");
  EXPECT_EQ(in.at_ns, 250 * kUs);
  EXPECT_EQ(in.kind, Input::Kind::Hold);
  EXPECT_EQ(in.button, Button::Sw1);
  in = parseInput("2s:release:sw2");
  EXPECT_EQ(in.kind, Input::Kind::Release);
  EXPECT_EQ(in.button, Button::Sw2);
}

class InputRefusedTest : public ::testing::TestWithParam<const char*> {};

TEST_P(InputRefusedTest, OnOneLine) {
  try {
    parseInput(GetParam());
    FAIL() << GetParam() << " was accepted";
  } catch (const ParseError& e) {
    EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, InputRefusedTest,
                         ::testing::Values("", "500ms", "send:x", "500:send:x", "1s:", "1s:send",
                                           "1s:send:", "1s:send:bad\\q", "1s:press",
                                           "1s:press:", "1s:press:sw3",
                                           "1s:press:sw1:", "1s:press:sw1:0", "1s:press:sw1:5",
                                           "1s:press:sw1:5ms:x", "1s:hold", "1s:hold:sw1:5ms",
                                           "1s:release:", "1s:release:led", "1s:push:sw1",
                                           "1s:SEND:x", "-1s:hold:sw1", "1x:hold:sw1"));

TEST(Input, FormatReadsBack) {
  Timeline t;
  t.send(0, "color red\r\x01")
      .press(500 * kMs, Button::Sw1, kDefaultPressNs)
      .press(kSec, Button::Sw2, 3 * kMs)
      .hold(90 * kSec, Button::Sw2)
      .release(kHour + 1, Button::Sw2);
  EXPECT_EQ(describe(t),
            "0:send:color red\\r\\x01 500ms:press:sw1 1s:press:sw2:3ms 1min30s:hold:sw2 "
            "1h0min0.000000001s:release:sw2");
  for (const Input& in : t.inputs()) EXPECT_EQ(parseInput(formatInput(in)), in) << formatInput(in);
}

TEST(Timeline, StepsSplitPressesAndKeepTheOrderAdded) {
  Timeline t;
  t.send(kSec, "late")
      .press(100 * kMs, Button::Sw1, 50 * kMs)
      .hold(120 * kMs, Button::Sw2)
      .send(150 * kMs, "x")
      .release(2 * kSec, Button::Sw2);
  const std::vector<Input> steps = t.steps();
  ASSERT_EQ(steps.size(), 6u);
  EXPECT_EQ(steps[0].at_ns, 100 * kMs);
  EXPECT_EQ(steps[0].kind, Input::Kind::Hold);
  EXPECT_EQ(steps[1].at_ns, 120 * kMs);
  EXPECT_EQ(steps[1].button, Button::Sw2);
  // The release of the press (added 2nd) and the send (4th) share 150 ms.
  EXPECT_EQ(steps[2].at_ns, 150 * kMs);
  EXPECT_EQ(steps[2].kind, Input::Kind::Release);
  EXPECT_EQ(steps[2].button, Button::Sw1);
  EXPECT_EQ(steps[3].at_ns, 150 * kMs);
  EXPECT_EQ(steps[3].kind, Input::Kind::Bytes);
  EXPECT_EQ(steps[3].bytes, "x");
  EXPECT_EQ(steps[4].bytes, "late");
  EXPECT_EQ(steps[5].at_ns, 2 * kSec);
  EXPECT_EQ(steps[5].kind, Input::Kind::Release);

  Timeline same;
  same.send(kSec, "a").send(kSec, "b").send(kSec, "c");
  const std::vector<Input> abc = same.steps();
  ASSERT_EQ(abc.size(), 3u);
  EXPECT_EQ(abc[0].bytes + abc[1].bytes + abc[2].bytes, "abc");
}

TEST(Names, OneNamePerButtonAndEventKind) {
  EXPECT_STREQ(buttonName(Button::Sw1), "sw1");
  EXPECT_STREQ(buttonName(Button::Sw2), "sw2");
  EXPECT_EQ(buttonNamed("SW2"), Button::Sw2);
  EXPECT_EQ(buttonNamed("sw1"), Button::Sw1);
  EXPECT_EQ(buttonNamed("sw3"), std::nullopt);
  EXPECT_EQ(buttonNamed("sw"), std::nullopt);
  using Kind = sim::Event::Kind;
  const std::pair<Kind, const char*> kinds[] = {
      {Kind::Led, "led"},         {Kind::Pins, "pins"},     {Kind::UartTx, "tx"},
      {Kind::UartRx, "rx"},       {Kind::Button, "button"}, {Kind::Overrun, "overrun"},
      {Kind::Warning, "warning"}, {Kind::Fault, "fault"},
  };
  for (const auto& [kind, name] : kinds) EXPECT_STREQ(eventKindName(kind), name);
}

}  // namespace
}  // namespace huectl::timeline
