// The board's events as JSON Lines, one object per event: huectl-sim
// --events, and the lines the web page is sent.
//
//   {"t_us":1234,"type":"led","port":2,"color":"red"}
//   {"t_us":1300,"type":"rx","byte":99,"char":"c"}     byte delivered to the board
//   {"t_us":1400,"type":"tx","byte":99,"char":"c"}     byte the board sent
//   {"t_us":1500,"type":"button","button":"sw1","pressed":true}
//   {"t_us":1600,"type":"overrun","byte":100,"char":"d"}  byte lost, FIFO full
//   {"t_us":1700,"type":"warning","message":"..."}
//   {"t_us":1800,"type":"fault","message":"..."}
//
// t_us is the virtual time in whole microseconds since reset. "char" is given
// for 7-bit bytes only. Pin-level changes are not logged (see --vcd).
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "huectl/session/sink.h"
#include "huectl/sim/board.h"

namespace huectl::session {

// The JSON line for an event (no newline), or nothing for events not logged.
std::optional<std::string> eventJson(const sim::Event& event);

class EventLog : public EventSink {
 public:
  explicit EventLog(std::FILE* out) : out_(out) {}
  void write(const sim::Event& event);
  void flush();
  void onEvent(const sim::Event& event) override { write(event); }
  void finish(uint64_t) override { flush(); }

 private:
  std::FILE* out_;
};

}  // namespace huectl::session
