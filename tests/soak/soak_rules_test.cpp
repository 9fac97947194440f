// The soak's own pieces that need no image: the state rules, the colour
// sequence of a run and how a script is described. (Durations are the shared
// vocabulary's, tested in tests/timeline.)
#include <gtest/gtest.h>

#include <optional>

#include "huectl/soak/probe.h"
#include "huectl/soak/script.h"

namespace huectl::soak {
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

TEST(Script, DescribedAsAtArgumentsAndItsEnd) {
  Script script;
  script.inputs.send(12 * kHostTickNs, "color red\r")
      .hold(40 * kHostTickNs, sim::Button::Sw1)
      .release(43 * kHostTickNs, sim::Button::Sw1);
  script.end_tick = 60;
  EXPECT_EQ(describe(script), "12ms:send:color red\\r 40ms:hold:sw1 43ms:release:sw1 end 60ms");
}

}  // namespace
}  // namespace huectl::soak
