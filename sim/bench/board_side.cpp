// One scenario on the virtual board, through its public interface.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "huectl/sim/board.h"
#include "scenario.h"

namespace huectl::bench {

namespace {

using Clock = std::chrono::steady_clock;
using huectl::sim::Board;
using huectl::sim::Event;

constexpr uint64_t kMs = 1'000'000;

}  // namespace

Sample measureBoard(const std::string& image, const Scenario& scenario, double seconds,
                    bool exact) {
  Sample r;
  Board::Options options;
  options.ram_seed = 1;
  options.exact = exact;
  std::string error;
  std::unique_ptr<Board> board = Board::load(image, options, &error);
  if (!board) {
    r.error = "cannot load " + image + ": " + error;
    return r;
  }
  std::vector<uint64_t> edges;  // LED change times
  board->onEvent([&](const Event& e) {
    if (e.kind == Event::Kind::Led) edges.push_back(e.time_ns);
  });
  for (const char* p = scenario.setup; *p; ++p) board->sendByte(static_cast<uint8_t>(*p));

  uint64_t next_key = kKeyIntervalNs;
  // Runs one slice, with the keystrokes that fall into it.
  auto run_slice = [&] {
    const uint64_t end = board->nowNs() + kBoardSliceNs;
    while (scenario.keys && next_key <= end) {
      if (!board->runUntil(next_key)) return false;
      board->sendByte(static_cast<uint8_t>(kKey));
      next_key += kKeyIntervalNs;
    }
    return board->runUntil(end);
  };

  // Settle: the commands have taken effect and the LED blinks.
  const uint64_t settle_limit = 60'000 * kMs;
  while (board->nowNs() < 100 * kMs ||
         (scenario.half_period_ms && edges.size() < 2 && board->nowNs() < settle_limit)) {
    if (!run_slice()) {
      r.error = "stopped while settling: " + board->stopReason();
      return r;
    }
  }
  const uint64_t v0 = board->nowNs();
  const uint64_t i0 = board->stats().instructions;
  const size_t e0 = edges.size();
  const auto w0 = Clock::now();
  const auto min_wall = std::chrono::duration<double>(seconds);
  const auto max_wall = std::chrono::duration<double>(std::max(30.0, seconds));
  // At least five half-periods for the tick figure, however long that takes.
  const size_t want_edges = scenario.half_period_ms ? 6 : 0;
  while (true) {
    if (!run_slice()) {
      r.error = "stopped: " + board->stopReason();
      return r;
    }
    const auto wall = Clock::now() - w0;
    if (wall >= min_wall && edges.size() - e0 >= want_edges) break;
    if (wall >= max_wall) break;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
  const double virtual_s = static_cast<double>(board->nowNs() - v0) / 1e9;
  const double instructions = static_cast<double>(board->stats().instructions - i0);
  r.x_real = virtual_s / wall;
  r.mips = instructions / 1e6 / wall;
  r.instructions_per_virtual_s = instructions / virtual_s;
  r.clock_hz = board->clockHz();

  const std::optional<int64_t> blink_delay = board->readVariable("Blink_Delay");
  const std::optional<int64_t> color = board->readVariable("Color");
  if (scenario.half_period_ms == 0) {
    if (color != 0 || !edges.empty()) {
      r.error = "the LED did not stay dark";
      return r;
    }
    if (scenario.keys && board->stats().bytes_tx == 0) {
      r.error = "no key was echoed";
      return r;
    }
    r.work_per_s = instructions / wall;
    r.ok = true;
    return r;
  }
  // The setup must have taken: the firmware's own half-period variable.
  if (blink_delay != scenario.half_period_ms) {
    r.error = "Blink_Delay is " +
              (blink_delay ? std::to_string(*blink_delay) : std::string("unreadable")) + ", not " +
              std::to_string(scenario.half_period_ms) + ": the setup did not take";
    return r;
  }
  r.half_periods = static_cast<int>(edges.size() - 1);
  r.half_period_ns = static_cast<double>(edges.back() - edges.front()) / r.half_periods;
  // A half-period is half_period_ms ticks.
  const double tick_s = r.half_period_ns / 1e9 / scenario.half_period_ms;
  r.work_per_s = virtual_s / tick_s / wall;
  r.ok = true;
  return r;
}

}  // namespace huectl::bench
