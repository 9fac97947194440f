// Input scripts that both the host build (on the fake board) and the firmware
// image (on the virtual board) can run, and what each run shows: the bytes on
// the wire, the colours the LED lit, the final state.
//
// Times are in ticks of the application's time base. The host's tick is one
// virtual millisecond; the image's tick is its busy-wait, whose length the
// image runner measures. Scripts are laid out so that what they show does not
// depend on where inside a tick an event lands (see normalise() in host.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "huectl/sim/board.h"
#include "huectl/soak/probe.h"

namespace huectl::soak {

struct Action {
  enum class Kind { Bytes, Hold, Release };
  uint64_t tick = 0;
  Kind kind = Kind::Bytes;
  sim::Button button = sim::Button::Sw1;
  std::string bytes;  // Bytes: sent together at the full line rate
};

struct Script {
  std::vector<Action> actions;  // in tick order
  uint64_t end_tick = 0;        // the run lasts until here
};

// "12:color red\r 40:hold1 43:release1" with bytes escaped.
std::string describe(const Script& script);

struct Trace {
  std::string bytes;              // every byte the application sent, in order
  std::vector<uint32_t> colours;  // LED codes lit, in order, repeats collapsed
  AppState state;                 // at the end of the run
};

// The lit LED codes of a sequence of driven LED values: dark dropped,
// consecutive repeats collapsed.
std::vector<uint32_t> litColours(const std::vector<uint32_t>& led_values);

// Empty when the traces agree; otherwise one line per difference.
std::vector<std::string> differences(const Trace& host, const Trace& image);

}  // namespace huectl::soak
