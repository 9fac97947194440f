// The run-control commands of huectl_plus, transition by transition, and
// their absence from huectl.
#include "rig.h"

namespace huectl::sim::test {
namespace {

struct State {
  int64_t stop, pause, color, delay;
};

class RunControl : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_ = std::make_unique<Rig>(firmware("huectl_plus"));
    ASSERT_TRUE(rig_->ok());
    ASSERT_TRUE(rig_->run(5 * kMs));
  }
  State state() {
    return {rig_->var("stop_flag"), rig_->var("pause_flag"), rig_->var("Color"),
            rig_->var("Blink_Delay")};
  }
  // Sends a line; returns what the board answered after the echo.
  std::string say(const std::string& line) {
    const std::string wire = rig_->command(line);
    EXPECT_EQ(wire.substr(0, line.size()), line);
    return wire.substr(std::min(line.size(), wire.size()));
  }
  std::unique_ptr<Rig> rig_;
};

#define EXPECT_STATE(s, stop_, pause_, color_, delay_) \
  do {                                                 \
    const State st = (s);                              \
    EXPECT_EQ(st.stop, stop_);                         \
    EXPECT_EQ(st.pause, pause_);                       \
    EXPECT_EQ(st.color, color_);                       \
    EXPECT_EQ(st.delay, delay_);                       \
  } while (0)

TEST_F(RunControl, RunningStopStart) {
  EXPECT_EQ(say("color red"), "\n\r");
  EXPECT_EQ(say("blink 4"), "\n\r");
  EXPECT_EQ(say("stop"), "\n\r");
  EXPECT_STATE(state(), 1, 0, 0, 125);
  // Stopped: colour, blink, pause and resume are ignored silently; so is junk.
  EXPECT_EQ(say("color blue"), "\n\r");
  EXPECT_EQ(say("blink 8"), "\n\r");
  EXPECT_EQ(say("pause"), "\n\r");
  EXPECT_EQ(say("resume"), "\n\r");
  EXPECT_EQ(say("nonsense"), "\n\r");
  EXPECT_EQ(say(""), "\n\r");
  EXPECT_STATE(state(), 1, 0, 0, 125);
  EXPECT_EQ(say("start"), "\n\r");
  EXPECT_STATE(state(), 0, 0, 1, 1000);
  // Running again: the help text is back.
  EXPECT_EQ(say("nonsense"), kHelp + "\n\r");
}

TEST_F(RunControl, PauseSavesAndResumeRestores) {
  say("color magenta");
  say("blink 16");
  EXPECT_EQ(say("pause"), "\n\r");
  EXPECT_STATE(state(), 0, 1, 0, 31);
  EXPECT_EQ(rig_->var("Color_Pause"), 6);
  EXPECT_EQ(rig_->var("Blink_Delay_Pause"), 31);
  EXPECT_EQ(say("color red"), "\n\r");  // ignored while paused
  EXPECT_EQ(say("pause"), "\n\r");      // ignored
  EXPECT_EQ(say("resume"), "\n\r");
  EXPECT_STATE(state(), 0, 0, 6, 31);
}

TEST_F(RunControl, ResumeWithoutPauseRestoresTheStartValues) {
  say("color red");
  say("blink 2");
  EXPECT_EQ(say("resume"), "\n\r");
  EXPECT_STATE(state(), 0, 0, 0, 1000);
}

TEST_F(RunControl, PausedThenStoppedThenStarted) {
  say("color yellow");
  say("pause");
  EXPECT_EQ(say("stop"), "\n\r");
  EXPECT_STATE(state(), 1, 1, 0, 1000);
  EXPECT_EQ(say("start"), "\n\r");
  EXPECT_STATE(state(), 0, 1, 1, 1000);  // blinking green, still paused
  EXPECT_EQ(say("color red"), "\n\r");   // ignored: paused
  EXPECT_EQ(say("resume"), "\n\r");
  EXPECT_STATE(state(), 0, 0, 5, 1000);
}

TEST_F(RunControl, InexactWordsDoNothing) {
  EXPECT_EQ(say("stop now"), "\n\r");
  EXPECT_EQ(say("restart"), "\n\r");
  EXPECT_EQ(say("paused"), "\n\r");
  EXPECT_STATE(state(), 0, 0, 0, 1000);
  EXPECT_EQ(say("colorstop"), kHelp + "\n\r");  // a colour line while running
}

TEST_F(RunControl, ButtonsStillActWhileStopped) {
  say("stop");
  rig_->board().setButton(Button::Sw1, true);
  ASSERT_TRUE(rig_->run(3 * kMs));
  rig_->board().setButton(Button::Sw1, false);
  ASSERT_TRUE(rig_->run(3 * kMs));
  EXPECT_STATE(state(), 1, 0, 1, 1000);
  EXPECT_EQ(rig_->board().ledValue(), 0x08u);
}

TEST_F(RunControl, StopDarkensAfterThePhaseRunsOut) {
  say("blink 32");
  say("color white");
  ASSERT_TRUE(rig_->runUntil([&] { return rig_->board().ledValue() == 0x0Eu; }, 200 * kMs));
  say("stop");
  ASSERT_TRUE(rig_->run(200 * kMs));
  EXPECT_EQ(rig_->board().ledValue(), 0u);
  const auto leds = rig_->events(Event::Kind::Led);
  ASSERT_FALSE(leds.empty());
  EXPECT_EQ(leds.back().value, 0u);
  EXPECT_LT(leds.back().time_ns, rig_->board().nowNs() - 100 * kMs);
}

TEST(RunControlBasic, WordsAreNoCommandsInTheBasicBuild) {
  Rig r(firmware("huectl"));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.run(5 * kMs));
  for (const char* word : {"stop", "start", "pause", "resume"}) {
    EXPECT_EQ(r.command(word), std::string(word) + kHelp + "\n\r") << word;
  }
  EXPECT_EQ(r.var("Color"), 0);
  EXPECT_EQ(r.var("Blink_Delay"), 1000);
}

}  // namespace
}  // namespace huectl::sim::test
