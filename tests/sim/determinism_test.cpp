// Runs are deterministic: the same image, seed and inputs give the same
// events, byte for byte and nanosecond for nanosecond, however the run is
// sliced; and the firmware does not depend on what SRAM held at power-on.
#include "rig.h"

namespace huectl::sim::test {
namespace {

std::string render(const std::vector<Event>& events) {
  std::string out;
  for (const Event& e : events) {
    out += std::to_string(e.time_ns) + " " + std::to_string(static_cast<int>(e.kind)) + " " +
           std::to_string(e.value) + " " + std::to_string(static_cast<int>(e.button)) + " " +
           e.text + "\n";
  }
  return out;
}

// A scripted session: inputs at fixed virtual times, run in slices of slice_ns.
std::string session(uint64_t seed, uint64_t slice_ns) {
  Board::Options options;
  options.ram_seed = seed;
  Rig r(firmware("huectl_plus"), options);
  if (!r.ok()) return "";
  Board& b = r.board();
  auto until = [&](uint64_t t) {
    while (b.nowNs() < t && b.runUntil(std::min(t, b.nowNs() + slice_ns))) {
    }
  };
  until(5 * kMs);
  r.type("blink 32\rcolor cyan\r");
  until(60 * kMs);
  b.setButton(Button::Sw1, true);
  until(70 * kMs);
  b.setButton(Button::Sw1, false);
  until(90 * kMs);
  r.type("pause\rxyz\rresume\r");
  until(200 * kMs);
  b.setButton(Button::Sw2, true);
  until(205 * kMs);
  b.setButton(Button::Sw2, false);
  until(300 * kMs);
  const Stats s = b.stats();
  return render(r.events()) + "instructions " + std::to_string(s.instructions) + " cycles " +
         std::to_string(s.cycles) + " sp " + std::to_string(s.lowest_sp);
}

TEST(Determinism, SameInputsSameEvents) {
  const std::string a = session(7, 300 * kMs);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, session(7, 300 * kMs));
}

TEST(Determinism, SlicingDoesNotChangeTheRun) {
  const std::string whole = session(7, 300 * kMs);
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(whole, session(7, 1 * kMs));
  EXPECT_EQ(whole, session(7, 37 * kUs));
}

TEST(Determinism, RamContentsAtPowerOnDoNotMatter) {
  const std::string a = session(1, 10 * kMs);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, session(0xDEADBEEF, 10 * kMs));
}

}  // namespace
}  // namespace huectl::sim::test
