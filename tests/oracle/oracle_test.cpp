// The oracle's rules and tables: each rule catches its variable, the tables
// agree with each other.
#include <gtest/gtest.h>

#include <algorithm>

#include "huectl/oracle/app.h"

namespace huectl::oracle {
namespace {

struct RuleCase {
  const char* name;
  AppState state;
  bool run_control;
  size_t broken;
};

AppState with(void (*change)(AppState&)) {
  AppState s;
  change(s);
  return s;
}

TEST(StateRules, EachRuleCatchesItsVariable) {
  const RuleCase cases[] = {
      {"start values", AppState{}, true, 0},
      {"white at 15 ms", with([](AppState& s) { s.color = 7, s.blink_delay = 15; }), true, 0},
      {"Color 8", with([](AppState& s) { s.color = 8; }), false, 1},
      {"Color -1", with([](AppState& s) { s.color = -1; }), false, 1},
      {"count_sw2 7", with([](AppState& s) { s.count_sw2 = 7; }), false, 1},
      {"Blink_Delay 500", with([](AppState& s) { s.blink_delay = 500; }), false, 1},
      {"Blink_Delay 0", with([](AppState& s) { s.blink_delay = 0; }), false, 1},
      {"id -1", with([](AppState& s) { s.id = -1; }), false, 1},
      {"stop_flag 2", with([](AppState& s) { s.stop_flag = 2; }), true, 1},
      {"pause_flag -1", with([](AppState& s) { s.pause_flag = -1; }), true, 1},
      {"Blink_Delay_Pause 0", with([](AppState& s) { s.blink_delay_pause = 0; }), true, 1},
      {"Color_Pause 8", with([](AppState& s) { s.color_pause = 8; }), true, 1},
      {"Blink_Delay_Pause 62", with([](AppState& s) { s.blink_delay_pause = 62; }), true, 0},
      {"flags ignored without run control", with([](AppState& s) { s.stop_flag = 5; }), false, 0},
      {"two broken", with([](AppState& s) { s.color = 9, s.id = -3; }), false, 2},
  };
  for (const RuleCase& c : cases) {
    EXPECT_EQ(stateRuleViolations(c.state, c.run_control).size(), c.broken) << c.name;
  }
}

TEST(LineRule, AShortLineEndsInAZeroByte) {
  uint8_t line[kLineLength + 1] = {'a', 'b', 0, 'x'};
  EXPECT_EQ(lineRuleViolation(2, line), "");
  EXPECT_NE(lineRuleViolation(3, line), "");
  EXPECT_NE(lineRuleViolation(1, line).find("ended by a 0 byte"), std::string::npos);
  // A full line, and keys counted past it, have no end to look at.
  EXPECT_EQ(lineRuleViolation(kLineLength, line), "");
  EXPECT_EQ(lineRuleViolation(kLineLength + 7, line), "");
}

TEST(Tables, EveryHalfPeriodACommandOrSw2SetsIsAHalfPeriod) {
  EXPECT_TRUE(isHalfPeriod(kStartHalfPeriod));
  for (const Rate& r : kBlinkRates) EXPECT_TRUE(isHalfPeriod(r.half_period)) << r.digits;
  for (int32_t ms : kSw2HalfPeriods) EXPECT_TRUE(isHalfPeriod(ms)) << ms;
  EXPECT_FALSE(isHalfPeriod(500));
  EXPECT_FALSE(isHalfPeriod(0));
  EXPECT_EQ(kHelp.size(), 156u);
  EXPECT_EQ(kColours[4].word, "red");
  EXPECT_EQ(kColours[4].led, kLedRed);
  EXPECT_EQ(kColours[7].led, kLedWhite);
}

}  // namespace
}  // namespace huectl::oracle
