// Run-control commands "stop", "start", "pause" and "resume": the full state
// table on huectl_plus, and their absence on huectl.
#include "app_test_support.h"

namespace {

using apptest::kGreen;
using apptest::kHelp;
using apptest::kRed;
using apptest::State;
using apptest::Trace;

// As after "color red" and "blink8".
void enterStartState() {
  Color = 4;
  Blink_Delay = 61;
  count_sw2 = 3;
}

struct Line {
  std::string text;
  bool help;  // answered with the help text
};

struct SessionCase {
  const char* name;
  std::vector<Line> lines;  // typed one after another, each ended by Enter
  State want;
};

void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }

class Session : public testing::TestWithParam<SessionCase> {};

TEST_P(Session, EndsInTheExpectedStateWithTheExpectedReplies) {
  const SessionCase& c = GetParam();
  std::string typed;
  std::string replies;
  for (const Line& line : c.lines) {
    typed += line.text + "\r";
    replies += apptest::reply(line.text, line.help);
  }
  Timeline s;
  s.send(0, typed);
  fake::Options o;
  o.setup = enterStartState;
  fake::Run r = fake::run(s, 500, o);
  EXPECT_EQ(apptest::current(), c.want);
  EXPECT_EQ(r.output(), replies);
}

#if HUECTL_RUN_CONTROL

// State fields: Color, Blink_Delay, count_sw2, stop_flag, pause_flag,
// Color_Pause, Blink_Delay_Pause.
const State kRunning{4, 61, 3, 0, 0, 0, 1000};
const State kPaused{0, 61, 3, 0, 1, 4, 61};
const State kStopped{0, 61, 3, 1, 0, 0, 1000};
const State kStoppedPaused{0, 61, 3, 1, 1, 4, 61};

const Line kPause{"pause", false};
const Line kStop{"stop", false};

// Every cell of the run-state table: four states, each given every command.
INSTANTIATE_TEST_SUITE_P(
    StateTable, Session,
    testing::Values(
        SessionCase{"RunningStop", {kStop}, kStopped},
        SessionCase{"RunningStart", {{"start", false}}, {1, 1000, 3, 0, 0, 0, 1000}},
        SessionCase{"RunningPause", {kPause}, kPaused},
        // Without a pause, resume restores the start values of the saved pair.
        SessionCase{"RunningResume", {{"resume", false}}, {0, 1000, 3, 0, 0, 0, 1000}},
        SessionCase{"RunningColour", {{"color blue", false}}, {2, 61, 3, 0, 0, 0, 1000}},
        SessionCase{"RunningBlink", {{"blink4", false}}, {4, 125, 2, 0, 0, 0, 1000}},
        SessionCase{"RunningNoMatch", {{"hello", true}}, kRunning},
        SessionCase{"PausedStop", {kPause, kStop}, kStoppedPaused},
        SessionCase{"PausedStart", {kPause, {"start", false}}, {1, 1000, 3, 0, 1, 4, 61}},
        SessionCase{"PausedPause", {kPause, kPause}, kPaused},
        SessionCase{"PausedResume", {kPause, {"resume", false}}, {4, 61, 3, 0, 0, 4, 61}},
        SessionCase{"PausedColour", {kPause, {"color blue", false}}, kPaused},
        SessionCase{"PausedBlink", {kPause, {"blink4", false}}, kPaused},
        SessionCase{"PausedNoMatch", {kPause, {"hello", false}}, kPaused},
        SessionCase{"StoppedStop", {kStop, kStop}, kStopped},
        SessionCase{"StoppedStart", {kStop, {"start", false}}, {1, 1000, 3, 0, 0, 0, 1000}},
        SessionCase{"StoppedPause", {kStop, kPause}, kStopped},
        SessionCase{"StoppedResume", {kStop, {"resume", false}}, kStopped},
        SessionCase{"StoppedColour", {kStop, {"color blue", false}}, kStopped},
        SessionCase{"StoppedBlink", {kStop, {"blink4", false}}, kStopped},
        SessionCase{"StoppedNoMatch", {kStop, {"hello", false}}, kStopped},
        SessionCase{"BothStop", {kPause, kStop, kStop}, kStoppedPaused},
        SessionCase{"BothStart", {kPause, kStop, {"start", false}}, {1, 1000, 3, 0, 1, 4, 61}},
        SessionCase{"BothPause", {kPause, kStop, kPause}, kStoppedPaused},
        SessionCase{"BothResume", {kPause, kStop, {"resume", false}}, kStoppedPaused},
        SessionCase{"BothColour", {kPause, kStop, {"color blue", false}}, kStoppedPaused},
        SessionCase{"BothBlink", {kPause, kStop, {"blink4", false}}, kStoppedPaused},
        SessionCase{"BothNoMatch", {kPause, kStop, {"hello", false}}, kStoppedPaused}),
    [](const testing::TestParamInfo<SessionCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Sequences, Session,
    testing::Values(
        // The colour line typed while paused is dropped; resume brings back red.
        SessionCase{"PauseColourResume",
                    {kPause, {"color blue", false}, {"resume", false}},
                    {4, 61, 3, 0, 0, 4, 61}},
        // Start gives green at 1000 ms whatever was set before.
        SessionCase{"StopColourStart",
                    {kStop, {"color blue", false}, {"start", false}},
                    {1, 1000, 3, 0, 0, 0, 1000}},
        // Still paused after start: lines stay ignored until resume.
        SessionCase{"PauseStopStartResume",
                    {kPause,
                     kStop,
                     {"start", false},
                     {"color blue", false},
                     {"blink4", false},
                     {"resume", false}},
                    {4, 61, 3, 0, 0, 4, 61}},
        // A line that reaches a run-control word but is not exactly it does
        // nothing and prints nothing.
        SessionCase{
            "NotExact", {{"stopnow", false}, {"restart", false}, {"paused", false}}, kRunning},
        SessionCase{"StopStartIsAStopLine", {{"stop start", false}}, kRunning},
        SessionCase{"PauseResumeIsAPauseLine", {{"pause resume", false}}, kRunning},
        // "color" comes first while running, so the help text; while stopped
        // the line falls through to the stop rule.
        SessionCase{"ColourStopRunning", {{"colorstop", true}}, kRunning},
        SessionCase{"ColourStopStopped", {kStop, {"colorstop", false}}, kStopped},
        // Empty lines: the help text only while running.
        SessionCase{"EmptyRunning", {{"", true}}, kRunning},
        SessionCase{"EmptyStopped", {kStop, {"", false}}, kStopped},
        SessionCase{"EmptyPaused", {kPause, {"", false}}, kPaused}),
    [](const testing::TestParamInfo<SessionCase>& info) { return std::string(info.param.name); });

struct HaltTraceCase {
  const char* name;
  std::string at500;  // typed during the first red on phase
  uint64_t until;
  Trace led;
};

void PrintTo(const HaltTraceCase& c, std::ostream* os) { *os << c.name; }

class HaltTrace : public testing::TestWithParam<HaltTraceCase> {};

TEST_P(HaltTrace, TheRunningCycleFinishesFirst) {
  const HaltTraceCase& c = GetParam();
  Timeline s;
  s.send(0, "color red\r").send(500 * kMs, c.at500);
  fake::Run r = fake::run(s, c.until);
  EXPECT_EQ(apptest::trace(r), c.led);
}

INSTANTIATE_TEST_SUITE_P(
    Led, HaltTrace,
    testing::Values(HaltTraceCase{"Stop", "stop\r", 6000, {{0, kRed}, {1000, 0}}},
                    HaltTraceCase{"Pause", "pause\r", 6000, {{0, kRed}, {1000, 0}}},
                    HaltTraceCase{"PauseStopStart",
                                  "pause\rstop\rstart\r",
                                  3001,
                                  {{0, kRed}, {1000, 0}, {2000, kGreen}, {3000, 0}}}),
    [](const testing::TestParamInfo<HaltTraceCase>& info) { return std::string(info.param.name); });

// The buttons work in every run state and leave the flags alone.
class ButtonsWhileHalted : public testing::TestWithParam<const char*> {};

TEST_P(ButtonsWhileHalted, Sw1LightsTheLedAndSw2SetsTheRate) {
  Timeline s;
  s.send(0, std::string(GetParam()) + "\r");
  s.press(100 * kMs, Button::Sw1, 5 * kMs).press(200 * kMs, Button::Sw2, 5 * kMs);
  fake::Run r = fake::run(s, 300);
  EXPECT_EQ(apptest::trace(r), (Trace{{105, kGreen}}));
  EXPECT_EQ(Color, 1);
  EXPECT_EQ(Blink_Delay, 250);
  const std::string halt = GetParam();
  EXPECT_EQ(stop_flag, halt == "stop" ? 1 : 0);
  EXPECT_EQ(pause_flag, halt == "pause" ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(States, ButtonsWhileHalted, testing::Values("stop", "pause"));

#else

// The basic image has no run-control commands: they are lines like any other.
const State kStart{4, 61, 3};

INSTANTIATE_TEST_SUITE_P(
    NoRunControl, Session,
    testing::Values(SessionCase{"Stop", {{"stop", true}}, kStart},
                    SessionCase{"Start", {{"start", true}}, kStart},
                    SessionCase{"Pause", {{"pause", true}}, kStart},
                    SessionCase{"Resume", {{"resume", true}}, kStart},
                    SessionCase{
                        "StopThenColour", {{"stop", true}, {"color blue", false}}, {2, 61, 3}}),
    [](const testing::TestParamInfo<SessionCase>& info) { return std::string(info.param.name); });

#endif

}  // namespace
