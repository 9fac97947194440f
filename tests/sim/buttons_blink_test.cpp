// The buttons, held and released, and the blink phases measured in virtual time.
#include <cmath>

#include "rig.h"

namespace huectl::sim::test {
namespace {

class Buttons : public ::testing::TestWithParam<const char*> {};

TEST_P(Buttons, Sw1StepsTheColourOnRelease) {
  Rig r(firmware(GetParam()));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.run(5 * kMs));
  Board& b = r.board();
  b.setButton(Button::Sw1, true);
  EXPECT_TRUE(b.buttonPressed(Button::Sw1));
  EXPECT_EQ(b.pinLevels() & 0x10u, 0u);  // pulled to ground
  ASSERT_TRUE(r.run(20 * kMs));
  // Held: the handler waits, nothing else runs, the colour is not stepped yet.
  EXPECT_EQ(r.var("Color"), 0);
  r.type("x");
  ASSERT_TRUE(r.run(2 * kMs));
  EXPECT_EQ(r.take(), "");  // the byte waits in the receive FIFO
  b.setButton(Button::Sw1, false);
  EXPECT_EQ(b.pinLevels() & 0x10u, 0x10u);  // pull-up
  ASSERT_TRUE(r.run(3 * kMs));
  EXPECT_EQ(r.var("Color"), 1);
  EXPECT_EQ(r.take(), "x");
  EXPECT_EQ(b.ledValue(),
            0x08u);  // green from the next blink cycle on (at once: the loop was idle)

  // Seven presses go round to green again.
  for (int i = 0; i < 7; ++i) {
    b.setButton(Button::Sw1, true);
    ASSERT_TRUE(r.run(2 * kMs));
    b.setButton(Button::Sw1, false);
    ASSERT_TRUE(r.run(2 * kMs));
  }
  EXPECT_EQ(r.var("Color"), 1);
  EXPECT_EQ(b.stats().button_events, 16u);
  const auto buttons = r.events(Event::Kind::Button);
  ASSERT_EQ(buttons.size(), 16u);
  EXPECT_EQ(buttons[0].value, 1u);
  EXPECT_EQ(buttons[1].value, 0u);
}

TEST_P(Buttons, Sw2StepsTheRate) {
  Rig r(firmware(GetParam()));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.run(5 * kMs));
  Board& b = r.board();
  // count_sw2 steps 1 to 6 and wraps to 1.
  for (int step = 1; step <= 7; ++step) {
    const int want = oracle::kSw2HalfPeriods[static_cast<size_t>((step - 1) % 6 + 1)];
    b.setButton(Button::Sw2, true);
    EXPECT_EQ(b.pinLevels() & 0x01u, 0u);
    ASSERT_TRUE(r.run(3 * kMs));
    b.setButton(Button::Sw2, false);
    ASSERT_TRUE(r.run(3 * kMs));
    EXPECT_EQ(r.var("Blink_Delay"), want);
  }
  EXPECT_EQ(r.var("count_sw2"), 1);
  EXPECT_EQ(r.var("Color"), 0);  // SW2 does not light the LED
}

TEST_P(Buttons, BothHeldStepBoth) {
  Rig r(firmware(GetParam()));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.run(5 * kMs));
  Board& b = r.board();
  // SW1 first, so that read_sw1 is waiting for its release when SW2 goes
  // down, wherever in the tick the presses fall.
  b.setButton(Button::Sw1, true);
  ASSERT_TRUE(r.run(5 * kMs));
  b.setButton(Button::Sw2, true);
  ASSERT_TRUE(r.run(5 * kMs));
  EXPECT_EQ(r.var("Color"), 0);
  b.setButton(Button::Sw1, false);  // read_sw1 steps, read_sw2 then waits for SW2
  ASSERT_TRUE(r.run(5 * kMs));
  EXPECT_EQ(r.var("Color"), 1);
  EXPECT_EQ(r.var("Blink_Delay"), 1000);
  b.setButton(Button::Sw2, false);
  ASSERT_TRUE(r.run(3 * kMs));
  EXPECT_EQ(r.var("Blink_Delay"), 250);
}

INSTANTIATE_TEST_SUITE_P(Images, Buttons, ::testing::Values("huectl", "huectl_plus"));

// Durations of the on and off phases among the LED changes.
struct Phases {
  std::vector<uint64_t> on, off;
};
Phases phases(const std::vector<Event>& leds) {
  Phases p;
  for (size_t i = 1; i < leds.size(); ++i) {
    const uint64_t d = leds[i].time_ns - leds[i - 1].time_ns;
    (leds[i - 1].value != 0 ? p.on : p.off).push_back(d);
  }
  return p;
}

TEST(Blink, OnAndOffPhasesAreEqualAndScaleWithTheRate) {
  Rig r(firmware("huectl_plus"));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.run(5 * kMs));
  r.command("blink 32");  // 15 ticks
  r.command("color red");
  const uint64_t t15 = r.board().nowNs();
  ASSERT_TRUE(r.run(300 * kMs));
  const Phases p15 = phases(ledChanges(r, t15));
  ASSERT_GE(p15.on.size(), 4u);
  ASSERT_GE(p15.off.size(), 4u);
  // Steady phases (the first may be cut by the command).
  const uint64_t on = p15.on[2], off = p15.off[2];
  for (size_t i = 1; i + 1 < p15.on.size(); ++i) EXPECT_EQ(p15.on[i], on);
  EXPECT_NEAR(static_cast<double>(on), static_cast<double>(off), 0.005 * on);
  EXPECT_EQ(r.board().ledValue() == 0x02u || r.board().ledValue() == 0u, true);
  for (const Event& e : ledChanges(r, t15))
    EXPECT_TRUE(e.value == 0x02u || e.value == 0u) << e.value;

  // One tick of delayMs: the 3180-pass busy loop calibrated for 16 MHz. The
  // cycle model makes it close to, not exactly, a millisecond.
  const double tick_ms = static_cast<double>(on) / 15.0 / 1e6;
  EXPECT_GT(tick_ms, 0.9);
  EXPECT_LT(tick_ms, 2.5);
  RecordProperty("tick_us", std::to_string(tick_ms * 1000.0));

  // 61 ticks with "blink 8": the phase scales with the tick count.
  r.command("blink 8");
  const uint64_t t61 = r.board().nowNs();
  ASSERT_TRUE(r.run(700 * kMs));
  const Phases p61 = phases(ledChanges(r, t61));
  ASSERT_GE(p61.on.size(), 3u);
  EXPECT_NEAR(static_cast<double>(p61.on[1]) / 61.0, static_cast<double>(on) / 15.0,
              0.005 * on / 15.0);
  EXPECT_NEAR(static_cast<double>(p61.on[1]), static_cast<double>(p61.off[1]), 0.005 * p61.on[1]);
}

TEST(Blink, ANewColourShowsFromTheNextCycle) {
  Rig r(firmware("huectl"));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.run(5 * kMs));
  r.command("blink 16");  // 31 ticks
  r.command("color green");
  ASSERT_TRUE(r.runUntil([&] { return r.board().ledValue() == 0x08u; }, 500 * kMs));
  const uint64_t lit = r.board().nowNs();
  r.command("color blue", 40 * kMs);  // typed during the green on phase
  ASSERT_TRUE(r.run(200 * kMs));
  const auto leds = ledChanges(r, lit + 1);
  ASSERT_GE(leds.size(), 3u);
  // green stays until its phase ends, then dark, then blue.
  EXPECT_EQ(leds[0].value, 0u);
  EXPECT_EQ(leds[1].value, 0x04u);
  EXPECT_EQ(std::string(leds[1].text), "blue");
  for (const Event& e : leds) EXPECT_NE(e.value, 0x08u);
}

TEST(Blink, AByteDuringALongPhaseIsEchoedWithinATick) {
  Rig r(firmware("huectl_plus"));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.run(5 * kMs));
  // The tick, measured on 15-tick phases.
  r.command("blink 32");
  r.command("color red");
  ASSERT_TRUE(r.run(150 * kMs));
  const Phases p = phases(ledChanges(r));
  ASSERT_GE(p.on.size(), 3u);
  const uint64_t tick = p.on[1] / 15;

  // "blink 1" typed in an off phase: the next on phase lasts 1000 ticks.
  ASSERT_TRUE(r.runUntil([&] { return r.board().ledValue() == 0x02u; }, 50 * kMs));
  ASSERT_TRUE(r.runUntil([&] { return r.board().ledValue() == 0u; }, 50 * kMs));
  r.command("blink 1", 10 * kMs);
  ASSERT_EQ(r.board().ledValue(), 0u);
  ASSERT_TRUE(r.runUntil([&] { return r.board().ledValue() == 0x02u; }, 50 * kMs));
  const uint64_t lit = r.board().nowNs();
  ASSERT_TRUE(r.run(100 * kMs));
  r.take();
  r.type("q");
  ASSERT_TRUE(r.runUntil([&] { return !r.wire().empty(); }, 20 * kMs));
  EXPECT_EQ(r.take(), "q");
  const auto rx = r.events(Event::Kind::UartRx);
  const auto tx = r.events(Event::Kind::UartTx);
  ASSERT_FALSE(rx.empty());
  ASSERT_FALSE(tx.empty());
  const uint64_t latency = tx.back().time_ns - rx.back().time_ns;
  const uint64_t byte_time = 86806;  // ten bit times at 115200
  EXPECT_LE(latency, tick + byte_time + 20 * kUs) << "tick " << tick;
  // The LED keeps its state: still on, well inside the 1000-tick phase.
  EXPECT_EQ(r.board().ledValue(), 0x02u);
  EXPECT_LT(r.board().nowNs() - lit, 1000 * tick / 2);
}

}  // namespace
}  // namespace huectl::sim::test
