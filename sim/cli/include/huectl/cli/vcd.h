// --vcd: a value-change dump of PF0-PF4 and the two UART0 lines, for GTKWave
// and PulseView. The UART lines are drawn bit by bit from the byte events:
// start bit low, eight data bits LSB first, stop bit high, at the line rate.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "huectl/session/sink.h"
#include "huectl/sim/board.h"

namespace huectl::cli {

class VcdWriter : public session::EventSink {
 public:
  struct Options {
    uint64_t timescale_ns = 1000;  // 1, 10, 100, 1000, ... ns per VCD tick
    uint32_t baud = 115200;
    // Where a UartRx/UartTx/Overrun event's time lies in its frame, in bit
    // times after the start bit's leading edge (10 = end of the stop bit).
    double event_bits_into_frame = 10.0;
    std::string version = "huectl-sim";
    uint32_t initial_pins = 0;  // PF0-PF4 at time 0 (bit n = PFn)
  };
  enum Signal { kPf0, kPf1, kPf2, kPf3, kPf4, kU0Rx, kU0Tx, kSignals };

  VcdWriter(std::FILE* out, Options options);
  void onEvent(const sim::Event& event) override;
  // Writes every pending change and a last timestamp at end_ns.
  void finish(uint64_t end_ns) override;

  static const char* timescaleName(uint64_t timescale_ns);  // "1 us"; nullptr if unsupported

 private:
  struct Change {
    uint64_t time_ns;
    uint64_t seq;
    int signal;
    int value;
  };
  void add(uint64_t time_ns, int signal, int value);
  void frame(int signal, uint64_t event_ns, uint32_t byte);
  void flushBefore(uint64_t tick_limit);  // writes changes whose tick < tick_limit
  uint64_t tickOf(uint64_t time_ns) const;

  std::FILE* out_;
  Options options_;
  double bit_ns_;
  // Changes are held back rather than written as they come: a byte event
  // marks the end of its frame, so the frame's start bit lies ten bit times
  // before it, earlier than changes already seen. A change is written once
  // no later event can put one before it.
  std::vector<Change> pending_;
  uint64_t seq_ = 0;
  int value_[kSignals];
  uint64_t line_free_ns_[kSignals] = {};
  uint64_t last_tick_ = 0;
  bool finished_ = false;
};

}  // namespace huectl::cli
