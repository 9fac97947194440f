#include "huectl/timeline/quiet.h"

#include <algorithm>

namespace huectl::timeline {

ConsoleWatch::Result ConsoleWatch::waitQuiet(
    const sim::Board& board, const QuietWait& wait,
    const std::function<bool(uint64_t until_ns)>& run) const {
  const uint64_t limit = board.nowNs() + wait.limit_ns;
  while (board.bytesToBoard() != 0 ||
         board.nowNs() < std::max(last_tx_ns_, last_input_ns_) + wait.quiet_ns) {
    if (board.nowNs() >= limit) return Result::NotQuiet;
    if (!run(board.nowNs() + wait.slice_ns)) return Result::Stopped;
  }
  return Result::Quiet;
}

ConsoleWatch::Result ConsoleWatch::waitQuiet(sim::Board& board, const QuietWait& wait) const {
  return waitQuiet(board, wait, [&board](uint64_t until_ns) {
    return board.runUntil(until_ns) && !board.stopped();
  });
}

}  // namespace huectl::timeline
