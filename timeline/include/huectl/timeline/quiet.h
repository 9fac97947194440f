// Waiting for the board's console to go quiet after input: the one wait the
// soak, the differential check and the board tests share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include "huectl/sim/events.h"
#include "huectl/timeline/time.h"

namespace huectl::timeline {

struct QuietWait {
  uint64_t quiet_ns = 30 * kMs;  // nothing sent for this long
  uint64_t limit_ns = 5 * kSec;  // gives up this long after the wait began
  uint64_t slice_ns = 5 * kMs;   // the board runs this long between looks
};

// Watches the bytes the board sends; feed it every event.
class ConsoleWatch {
 public:
  enum class Result { Quiet, NotQuiet, Stopped };

  void onEvent(const sim::Event& event) {
    if (event.kind == sim::Event::Kind::UartTx) last_tx_ns_ = event.time_ns;
  }
  // Input given now: quiet counts from here on too, since a board held up by
  // a button may have sent nothing for a while yet still have keys to take.
  void inputAt(uint64_t time_ns) { last_input_ns_ = time_ns; }

  // Runs the board until every byte queued for it has been delivered and it
  // has sent nothing for wait.quiet_ns since its last byte and the last
  // input. run(until_ns) runs the board (with the caller's own checks) and is
  // false once it has stopped. Board is the virtual board (sim::Board) or
  // anything else with its nowNs() and bytesToBoard().
  template <typename Board>
  Result waitQuiet(const Board& board, const QuietWait& wait,
                   const std::function<bool(uint64_t until_ns)>& run) const {
    const uint64_t limit = board.nowNs() + wait.limit_ns;
    while (board.bytesToBoard() != 0 ||
           board.nowNs() < std::max(last_tx_ns_, last_input_ns_) + wait.quiet_ns) {
      if (board.nowNs() >= limit) return Result::NotQuiet;
      if (!run(board.nowNs() + wait.slice_ns)) return Result::Stopped;
    }
    return Result::Quiet;
  }
  // The same, running the board with runUntil().
  template <typename Board>
  Result waitQuiet(Board& board, const QuietWait& wait = {}) const {
    return waitQuiet(std::as_const(board), wait, [&board](uint64_t until_ns) {
      return board.runUntil(until_ns) && !board.stopped();
    });
  }

 private:
  uint64_t last_tx_ns_ = 0;
  uint64_t last_input_ns_ = 0;
};

}  // namespace huectl::timeline
