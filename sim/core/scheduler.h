// Deterministic queue of timed actions in virtual time (the UART line: bytes
// arriving from the host, bytes leaving the transmit shift register).
//
// Actions run in (time, order of scheduling) order, so two runs that schedule
// the same actions at the same times run them identically.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <vector>

namespace huectl::sim {

class Scheduler {
 public:
  using Action = std::function<void()>;

  void schedule(uint64_t time_ns, Action action) {
    queue_.push(Entry{time_ns, next_seq_++, std::move(action)});
  }

  std::optional<uint64_t> nextTime() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.top().time_ns;
  }

  // Runs every action due at or before now, earliest first. An action may
  // schedule further actions; those that are due run in the same call.
  // current() tells the time of the action that runs.
  void runDue(uint64_t now) {
    while (!queue_.empty() && queue_.top().time_ns <= now) {
      Entry e = queue_.top();
      queue_.pop();
      running_ = true;
      current_ = e.time_ns;
      e.action();
      running_ = false;
    }
  }

  bool running() const { return running_; }
  uint64_t current() const { return current_; }
  size_t size() const { return queue_.size(); }

 private:
  struct Entry {
    uint64_t time_ns;
    uint64_t seq;
    Action action;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.time_ns != b.time_ns ? a.time_ns > b.time_ns : a.seq > b.seq;
    }
  };
  std::priority_queue<Entry, std::vector<Entry>, Later> queue_;
  uint64_t next_seq_ = 0;
  bool running_ = false;
  uint64_t current_ = 0;
};

}  // namespace huectl::sim
