// Unit tests of huectl-sim's value parsers: durations, --at specs, escapes.
#include "huectl/cli/parse.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <variant>

namespace huectl::cli {
namespace {

using sim::Button;

struct DurationCase {
  const char* text;
  std::optional<uint64_t> ns;  // nullopt: must be rejected
};

void PrintTo(const DurationCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }

class DurationTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationTest, ParsesOrRejects) {
  const DurationCase& c = GetParam();
  if (c.ns) {
    EXPECT_EQ(parseDuration(c.text), *c.ns) << c.text;
  } else {
    EXPECT_THROW(parseDuration(c.text), ParseError) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DurationTest,
    ::testing::Values(DurationCase{"500ms", 500'000'000}, DurationCase{"3s", 3'000'000'000},
                      DurationCase{"250us", 250'000}, DurationCase{"1.5s", 1'500'000'000},
                      DurationCase{"0", 0}, DurationCase{"0s", 0}, DurationCase{"0ms", 0},
                      DurationCase{"17ns", 17}, DurationCase{"1min", 60'000'000'000},
                      DurationCase{"1.5min", 90'000'000'000}, DurationCase{"0.5ms", 500'000},
                      DurationCase{".5s", 500'000'000}, DurationCase{"2.s", 2'000'000'000},
                      DurationCase{"1.000000001s", 1'000'000'001}, DurationCase{"1.2500us", 1'250},
                      DurationCase{"0010ms", 10'000'000},
                      DurationCase{"18446744073s", 18'446'744'073'000'000'000u},
                      // Rejected.
                      DurationCase{"", std::nullopt}, DurationCase{"ms", std::nullopt},
                      DurationCase{"5", std::nullopt}, DurationCase{"1.5", std::nullopt},
                      DurationCase{"-1s", std::nullopt}, DurationCase{"+1s", std::nullopt},
                      DurationCase{"1 s", std::nullopt}, DurationCase{" 1s", std::nullopt},
                      DurationCase{"1s ", std::nullopt}, DurationCase{"1S", std::nullopt},
                      DurationCase{"1m", std::nullopt}, DurationCase{"1h", std::nullopt},
                      DurationCase{"1sec", std::nullopt}, DurationCase{"1.5ns", std::nullopt},
                      DurationCase{"0.0000000001s", std::nullopt},
                      DurationCase{"1e3ms", std::nullopt}, DurationCase{"1..5s", std::nullopt},
                      DurationCase{".s", std::nullopt}, DurationCase{"18446744074s", std::nullopt},
                      DurationCase{"99999999999999999999ns", std::nullopt},
                      DurationCase{"0x10ms", std::nullopt}));

TEST(Duration, ErrorMessagesNameTheProblem) {
  try {
    parseDuration("5");
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_NE(std::string(e.what()).find("no unit"), std::string::npos) << e.what();
  }
  try {
    parseDuration("5h");
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_NE(std::string(e.what()).find("unknown unit 'h'"), std::string::npos) << e.what();
  }
}

TEST(Duration, FormatRoundTrips) {
  for (uint64_t ns : {0ull, 1ull, 999ull, 1'000ull, 1'500ull, 250'000ull, 500'000'000ull,
                      1'500'000'000ull, 3'000'000'000ull, 1'000'000'001ull, 86'805ull}) {
    EXPECT_EQ(parseDuration(formatDuration(ns)), ns) << formatDuration(ns);
  }
  EXPECT_EQ(formatDuration(1'500'000'000), "1.5s");
  EXPECT_EQ(formatDuration(250'000), "250us");
  EXPECT_EQ(formatDuration(17), "17ns");
}

struct EscapeCase {
  const char* text;
  std::optional<std::string> bytes;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, ExpandsOrRejects) {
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
        // Rejected.
        EscapeCase{"\\", std::nullopt}, EscapeCase{"abc\\", std::nullopt},
        EscapeCase{"\\q", std::nullopt}, EscapeCase{"\\x", std::nullopt},
        EscapeCase{"\\x4", std::nullopt}, EscapeCase{"\\x4g", std::nullopt},
        EscapeCase{"\\R", std::nullopt}));

TEST(At, SendTakesTheRestVerbatimWithEscapes) {
  const AtSpec at = parseAt("500ms:send:color red\\r");
  EXPECT_EQ(at.time_ns, 500'000'000u);
  ASSERT_TRUE(std::holds_alternative<SendAction>(at.action));
  EXPECT_EQ(std::get<SendAction>(at.action).bytes, "color red\r");
  // Colons after send: belong to the text.
  EXPECT_EQ(std::get<SendAction>(parseAt("0:send:a:b").action).bytes, "a:b");
}

TEST(At, PressWithAndWithoutHold) {
  AtSpec at = parseAt("1s:press:sw1");
  EXPECT_EQ(at.time_ns, 1'000'000'000u);
  ASSERT_TRUE(std::holds_alternative<PressAction>(at.action));
  EXPECT_EQ(std::get<PressAction>(at.action).button, Button::Sw1);
  EXPECT_EQ(std::get<PressAction>(at.action).hold_ns, kDefaultPressNs);
  at = parseAt("1.5s:press:sw2:300ms");
  EXPECT_EQ(at.time_ns, 1'500'000'000u);
  EXPECT_EQ(std::get<PressAction>(at.action).button, Button::Sw2);
  EXPECT_EQ(std::get<PressAction>(at.action).hold_ns, 300'000'000u);
  EXPECT_EQ(std::get<PressAction>(parseAt("0:press:SW2").action).button, Button::Sw2);
}

TEST(At, HoldAndRelease) {
  AtSpec at = parseAt("250us:hold:sw1");
  EXPECT_EQ(at.time_ns, 250'000u);
  ASSERT_TRUE(std::holds_alternative<HoldAction>(at.action));
  EXPECT_EQ(std::get<HoldAction>(at.action).button, Button::Sw1);
  at = parseAt("2s:release:sw2");
  ASSERT_TRUE(std::holds_alternative<ReleaseAction>(at.action));
  EXPECT_EQ(std::get<ReleaseAction>(at.action).button, Button::Sw2);
}

class AtRejectTest : public ::testing::TestWithParam<const char*> {};

TEST_P(AtRejectTest, Rejects) {
  try {
    parseAt(GetParam());
    FAIL() << GetParam() << " was accepted";
  } catch (const ParseError& e) {
    // The message names the --at argument, on one line.
    const std::string what = e.what();
    EXPECT_NE(what.find("--at '"), std::string::npos) << what;
    EXPECT_EQ(what.find('\n'), std::string::npos) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, AtRejectTest,
                         ::testing::Values("", "500ms", "send:x", "500:send:x", "1s:", "1s:send",
                                           "1s:send:", "1s:send:bad\\q", "1s:press",
                                           "1s:press:", "1s:press:sw3",
                                           "1s:press:sw1:", "1s:press:sw1:0", "1s:press:sw1:5",
                                           "1s:press:sw1:5ms:x", "1s:hold", "1s:hold:sw1:5ms",
                                           "1s:release:", "1s:release:led", "1s:push:sw1",
                                           "1s:SEND:x", "-1s:hold:sw1", "1x:hold:sw1"));

TEST(Schedule, ExpandsPressesAndSortsByTime) {
  const std::vector<AtSpec> specs = {parseAt("1s:send:late"), parseAt("100ms:press:sw1:50ms"),
                                     parseAt("120ms:hold:sw2"), parseAt("150ms:send:x"),
                                     parseAt("2s:release:sw2")};
  const std::vector<Step> steps = schedule(specs);
  ASSERT_EQ(steps.size(), 6u);
  EXPECT_EQ(steps[0].time_ns, 100'000'000u);
  EXPECT_EQ(steps[0].kind, Step::Kind::Button);
  EXPECT_TRUE(steps[0].pressed);
  EXPECT_EQ(steps[1].time_ns, 120'000'000u);
  EXPECT_EQ(steps[1].button, Button::Sw2);
  // The release of the press (2nd --at) and the send (4th) share 150 ms: --at order.
  EXPECT_EQ(steps[2].time_ns, 150'000'000u);
  EXPECT_EQ(steps[2].kind, Step::Kind::Button);
  EXPECT_FALSE(steps[2].pressed);
  EXPECT_EQ(steps[3].time_ns, 150'000'000u);
  EXPECT_EQ(steps[3].kind, Step::Kind::Send);
  EXPECT_EQ(steps[3].bytes, "x");
  EXPECT_EQ(steps[4].bytes, "late");
  EXPECT_EQ(steps[5].time_ns, 2'000'000'000u);
  EXPECT_FALSE(steps[5].pressed);
}

TEST(Schedule, SameTimeKeepsCommandLineOrder) {
  const std::vector<Step> steps =
      schedule({parseAt("1s:send:a"), parseAt("1s:send:b"), parseAt("1s:send:c")});
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].bytes + steps[1].bytes + steps[2].bytes, "abc");
}

TEST(SplitNames, CommaList) {
  EXPECT_EQ(splitNames("Color,Blink_Delay"), (std::vector<std::string>{"Color", "Blink_Delay"}));
  EXPECT_EQ(splitNames(" Color , val ,,"), (std::vector<std::string>{"Color", "val"}));
  EXPECT_TRUE(splitNames("").empty());
}

}  // namespace
}  // namespace huectl::cli
