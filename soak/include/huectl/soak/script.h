// Input scripts that both the host build (on the fake board) and the firmware
// image (on the virtual board) can run, and what each run shows: the bytes on
// the wire, the colours the LED lit, the final state.
//
// A script is laid out in ticks of the application's time base and written
// as a timeline on the host's time base, where a tick is one millisecond. The
// image's tick is its busy-wait, whose length the image runner measures; it
// runs the input of host tick t at t image ticks. Scripts are laid out so that
// what they show does not depend on where inside a tick an input lands (see
// normalise() in host.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "huectl/sim/board.h"
#include "huectl/soak/probe.h"
#include "huectl/timeline/timeline.h"

namespace huectl::soak {

// One application tick on the host.
inline constexpr uint64_t kHostTickNs = timeline::kMs;

struct Script {
  timeline::Timeline inputs;  // Bytes, Hold and Release at whole ticks, in time order
  uint64_t end_tick = 0;      // the run lasts until here
};

// The inputs as --at writes them, then the end: "12ms:send:color red\r
// 40ms:hold:sw1 43ms:release:sw1 end 60ms".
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
