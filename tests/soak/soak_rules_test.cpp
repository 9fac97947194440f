// The soak's own pieces that need no image: durations, the state rules and
// the colour sequence of a run.
#include <gtest/gtest.h>

#include <optional>

#include "huectl/soak/duration.h"
#include "huectl/soak/probe.h"
#include "huectl/soak/script.h"

namespace huectl::soak {
namespace {

struct DurationCase {
  const char* text;
  std::optional<uint64_t> ns;
};

TEST(Duration, ParsesTermsAndRejectsTheRest) {
  const DurationCase cases[] = {
      {"1h", 3'600'000'000'000},    {"90s", 90'000'000'000},
      {"1h30m", 5'400'000'000'000}, {"2min", 120'000'000'000},
      {"2.5s", 2'500'000'000},      {"500ms", 500'000'000},
      {"250us", 250'000},           {"7ns", 7},
      {"1m1ms", 60'001'000'000},    {"", std::nullopt},
      {"5", std::nullopt},          {"s", std::nullopt},
      {"1 h", std::nullopt},        {"-1s", std::nullopt},
      {"1d", std::nullopt},         {"99999999999999h", std::nullopt},
  };
  for (const DurationCase& c : cases) {
    EXPECT_EQ(parseDuration(c.text), c.ns) << '"' << c.text << '"';
  }
}

TEST(Duration, FormatsForReading) {
  EXPECT_EQ(formatDuration(3'723'456'000'000), "1h 02m 03.456s");
  EXPECT_EQ(formatDuration(61'500'000'000), "1m 01.500s");
  EXPECT_EQ(formatDuration(2'500'000'000), "2.500s");
  EXPECT_EQ(formatDuration(15'000'000), "15.000ms");
}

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
      {"Blink_Delay_Pause 62", with([](AppState& s) { s.blink_delay_pause = 62; }), true, 0},
      {"flags ignored without run control", with([](AppState& s) { s.stop_flag = 5; }), false, 0},
      {"two broken", with([](AppState& s) { s.color = 9, s.id = -3; }), false, 2},
  };
  for (const RuleCase& c : cases) {
    EXPECT_EQ(invariantViolations(c.state, c.run_control).size(), c.broken) << c.name;
  }
}

TEST(Trace, LitColoursDropDarkAndCollapseRepeats) {
  EXPECT_EQ(litColours({}), std::vector<uint32_t>{});
  EXPECT_EQ(litColours({0, 0x02, 0, 0x02, 0, 0x08, 0x08, 0, 0x02}),
            (std::vector<uint32_t>{0x02, 0x08, 0x02}));
}

TEST(Trace, DifferencesNameWhatDiffers) {
  Trace a{"color red\n\r", {0x02}, AppState{}};
  EXPECT_TRUE(differences(a, a).empty());
  Trace b = a;
  b.bytes = "color reD\n\r";
  b.colours = {0x02, 0x08};
  b.state.color = 4;
  const std::vector<std::string> d = differences(a, b);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_NE(d[0].find("from byte 8"), std::string::npos) << d[0];
  EXPECT_NE(d[1].find("[red green]"), std::string::npos) << d[1];
  EXPECT_NE(d[2].find("Color=4"), std::string::npos) << d[2];
}

}  // namespace
}  // namespace huectl::soak
