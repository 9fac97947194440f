// Events on their way to the board's user. They are held until the slice of
// the run that raised them ends (the core's run returns), so that the sink
// never runs inside a core callback and may call back into the board.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "huectl/sim/events.h"

namespace huectl::sim {

class EventQueue {
 public:
  void setSink(std::function<void(const Event&)> sink) { sink_ = std::move(sink); }
  void push(Event event) { pending_.push_back(std::move(event)); }
  // True the first time a key is seen: for warnings given once.
  bool firstTime(const std::string& key) { return seen_.insert(key).second; }
  // Hands the held events to the sink, oldest first.
  void flush() {
    if (pending_.empty()) return;
    std::vector<Event> events;
    events.swap(pending_);
    if (!sink_) return;
    for (const Event& e : events) sink_(e);
  }

 private:
  std::vector<Event> pending_;
  std::function<void(const Event&)> sink_;
  std::set<std::string> seen_;
};

}  // namespace huectl::sim
