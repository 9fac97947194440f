// A model's context for unit tests of the peripheral models: the core's cycle
// count is set by the test, virtual time follows it at a clock the test
// chooses, timed actions run as the executor runs them (before the access
// that could observe them), and reports are recorded.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/scheduler.h"

namespace huectl::sim::test {

class ModelContext : public DeviceContext {
 public:
  uint64_t nowNs() const override { return sched.running() ? sched.current() : cycleNs(cycle); }
  void emit(Event event) override { events.push_back(std::move(event)); }
  void warn(const std::string& text) override { warnings.push_back(text); }
  void warnOnce(const std::string& key, const std::string& text) override {
    if (keys[key]++ == 0) warn(text);
  }
  void fault(const std::string& text) override { faults.push_back(text); }
  std::string where() override { return " at pc 0x00000100"; }
  Scheduler& scheduler() override { return sched; }
  uint64_t accessCycle() const override { return cycle; }
  uint64_t cycleNs(uint64_t c) const override {
    if (c < base_cycle) return base_ns;
    return base_ns + static_cast<uint64_t>(static_cast<unsigned __int128>(c - base_cycle) *
                                           1000000000ull / hz);
  }

  // The core reaches cycle c: timed actions due by then run first.
  void at(uint64_t c) {
    cycle = c;
    sched.runDue(cycleNs(c));
  }
  // The system clock changes now.
  void setClock(uint32_t new_hz) {
    base_ns = cycleNs(cycle);
    base_cycle = cycle;
    hz = new_hz;
  }
  // Reads and writes as the bus makes them (whole words).
  static uint32_t read(Device& d, uint32_t offset) {
    uint32_t v = 0;
    d.read(offset, &v);
    return v;
  }
  static void write(Device& d, uint32_t offset, uint32_t value) {
    d.write(offset, value, 0xFFFFFFFFu);
  }

  uint64_t cycle = 0;
  uint32_t hz = 16000000;
  uint64_t base_cycle = 0, base_ns = 0;
  std::vector<Event> events;
  std::vector<std::string> warnings, faults;
  std::map<std::string, int> keys;
  Scheduler sched;
};

}  // namespace huectl::sim::test
