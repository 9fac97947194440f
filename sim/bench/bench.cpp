// huectl-bench: how fast the virtual board runs the firmware, and how long
// one delayMs tick is in the virtual board's cycles.
//
//   huectl-bench [IMAGE.elf ...] [--seconds S]
//
// For each image, three scenarios: dark after reset (no input), blinking red
// at 15 ms ("blink32") and at 1000 ms (the start rate). Each runs for S wall
// seconds (default 1) and reports virtual seconds per wall second (x real
// time) and emulated instructions per wall second. The tick is measured from
// the LED's half-periods at both rates: (H1000 - H15) / 985 cycles, free of the
// blink cycle's own overhead, beside 16,000 cycles = 1 ms at 16 MHz.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "huectl/sim/board.h"

namespace {

using Clock = std::chrono::steady_clock;
using huectl::sim::Board;
using huectl::sim::Event;

constexpr uint64_t kMs = 1'000'000;

struct Scenario {
  const char* name;
  const char* setup;   // typed at the console first ("" for none)
  int half_period_ms;  // expected blink half-period, 0 for dark
};

const Scenario kScenarios[] = {
    {"dark after reset", "", 0},
    {"blink 15 ms", "blink32\rcolor red\r", 15},  // rate first: no long first phase
    {"blink 1000 ms", "color red\r", 1000},
};

struct Result {
  bool ok = false;
  std::string error;
  double speed = 0;               // virtual s per wall s
  double mips = 0;                // million instructions per wall s
  double half_period_cycles = 0;  // mean LED half-period, in cycles
  int half_periods = 0;
  uint32_t clock_hz = 0;
};

Result runScenario(const std::string& image, const Scenario& scenario, double seconds) {
  Result r;
  Board::Options options;
  options.ram_seed = 1;
  std::string error;
  std::unique_ptr<Board> board = Board::load(image, options, &error);
  if (!board) {
    r.error = "cannot load " + image + ": " + error;
    return r;
  }
  std::vector<uint64_t> edges;  // LED change times during the measurement
  bool measuring = false;
  size_t settle_edges = 0;
  board->onEvent([&](const Event& e) {
    if (e.kind != Event::Kind::Led) return;
    if (measuring) {
      edges.push_back(e.time_ns);
    } else {
      ++settle_edges;
    }
  });
  for (const char* p = scenario.setup; *p; ++p) board->sendByte(static_cast<uint8_t>(*p));
  // Settle: the commands have taken effect and the LED has started blinking.
  const uint64_t settle_limit = 60'000 * kMs;
  while (board->nowNs() < 100 * kMs ||
         (scenario.half_period_ms && settle_edges < 2 && board->nowNs() < settle_limit)) {
    if (!board->runFor(10 * kMs)) {
      r.error = "stopped while settling: " + board->stopReason();
      return r;
    }
  }
  measuring = true;
  const uint64_t v0 = board->nowNs();
  const uint64_t i0 = board->stats().instructions;
  const auto w0 = Clock::now();
  const auto min_wall = std::chrono::duration<double>(seconds);
  const auto max_wall = std::chrono::duration<double>(std::max(30.0, seconds));
  // At least five half-periods for the tick figure, however long that takes.
  const size_t want_edges = scenario.half_period_ms ? 6 : 0;
  while (true) {
    if (!board->runFor(10 * kMs)) {
      r.error = "stopped: " + board->stopReason();
      return r;
    }
    const auto wall = Clock::now() - w0;
    if (wall >= min_wall && edges.size() >= want_edges) break;
    if (wall >= max_wall) break;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
  r.speed = static_cast<double>(board->nowNs() - v0) / 1e9 / wall;
  r.mips = static_cast<double>(board->stats().instructions - i0) / 1e6 / wall;
  r.clock_hz = board->clockHz();
  if (edges.size() >= 2) {
    r.half_periods = static_cast<int>(edges.size() - 1);
    const double ns = static_cast<double>(edges.back() - edges.front()) / r.half_periods;
    r.half_period_cycles = ns * r.clock_hz / 1e9;
  }
  // The setup must have taken: the firmware's own half-period variable.
  const std::optional<int64_t> blink_delay = board->readVariable("Blink_Delay");
  if (scenario.half_period_ms != 0 && blink_delay != scenario.half_period_ms) {
    r.error = "Blink_Delay is " +
              (blink_delay ? std::to_string(*blink_delay) : std::string("unreadable")) + ", not " +
              std::to_string(scenario.half_period_ms) + ": the setup did not take";
    return r;
  }
  r.ok = true;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"huectl-bench: speed of the virtual board and the measured delayMs tick",
               "huectl-bench"};
  std::vector<std::string> images;
  double seconds = 1.0;
  app.add_option(
      "IMAGE", images,
      "Firmware images (default: huectl.elf and huectl_plus.elf in the firmware folder)");
  app.add_option("--seconds", seconds, "Wall seconds per scenario")->check(CLI::Range(0.05, 600.0));
  CLI11_PARSE(app, argc, argv);
  if (images.empty()) {
    for (const char* name : {"huectl.elf", "huectl_plus.elf"}) {
      images.push_back((std::filesystem::path(HUECTL_FIRMWARE_DIR_DEFAULT) / name).string());
    }
  }

#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
  std::printf("note: not an optimised build; for figures use the release preset (make bench)\n\n");
#endif
  std::printf("%-16s %-18s %14s %12s %22s\n", "image", "scenario", "x real time", "MIPS",
              "LED half-period (n)");
  int status = 0;
  struct Tick {
    std::string image;
    double cycles;
    double with_overhead;
    uint32_t clock_hz;
  };
  std::vector<Tick> ticks;
  for (const std::string& image : images) {
    const std::string name = std::filesystem::path(image).stem().string();
    double h15 = 0, h1000 = 0;
    uint32_t clock_hz = 0;
    for (const Scenario& scenario : kScenarios) {
      const Result r = runScenario(image, scenario, seconds);
      if (!r.ok) {
        std::printf("%-16s %-18s %s\n", name.c_str(), scenario.name, r.error.c_str());
        status = 1;
        continue;
      }
      char half[64] = "-";
      if (r.half_periods > 0) {
        std::snprintf(half, sizeof half, "%.3f ms (%d)", r.half_period_cycles / r.clock_hz * 1e3,
                      r.half_periods);
      }
      std::printf("%-16s %-18s %13.1fx %12.1f %22s\n", name.c_str(), scenario.name, r.speed, r.mips,
                  half);
      if (scenario.half_period_ms == 15) h15 = r.half_period_cycles;
      if (scenario.half_period_ms == 1000) h1000 = r.half_period_cycles;
      clock_hz = r.clock_hz;
    }
    if (h15 > 0 && h1000 > 0)
      ticks.push_back({name, (h1000 - h15) / (1000 - 15), h1000 / 1000, clock_hz});
  }
  if (!ticks.empty()) {
    std::printf("\n%-16s %16s %16s %16s %11s\n", "delayMs tick", "measured", "H1000 / 1000",
                "1 ms at 16 MHz", "difference");
    for (const Tick& t : ticks) {
      std::printf("%-16s %9.0f cycles %9.0f cycles %9d cycles %+10.2f%%\n", t.image.c_str(),
                  t.cycles, t.with_overhead, 16000, (t.cycles / 16000.0 - 1) * 100);
    }
    std::printf(
        "measured = (H1000 - H15) / 985, the LED half-periods at 1000 and 15 ms in cycles of the "
        "%u Hz clock;\n"
        "H1000 / 1000 includes the blink cycle's own overhead.\n",
        ticks.front().clock_hz);
  }
  return status;
}
