// A timeline: the input a run is given over virtual time, as bytes on the
// serial line and button presses, holds and releases.
//
// One input is written "TIME:ACTION" (huectl-sim --at, failure messages,
// described scripts), TIME a duration (duration.h) and ACTION one of
//
//   send:TEXT          bytes for the serial line, escapes expanded (escape.h)
//   press:sw1[:HOLD]   pressed, then released HOLD later (default 100ms)
//   hold:sw1           pressed and kept down
//   release:sw1        let go
//
// and likewise sw2.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "huectl/sim/events.h"
#include "huectl/timeline/error.h"
#include "huectl/timeline/time.h"

namespace huectl::timeline {

using sim::Button;

struct Input {
  enum class Kind { Bytes, Press, Hold, Release };
  uint64_t at_ns = 0;
  Kind kind = Kind::Bytes;
  Button button = Button::Sw1;  // Press, Hold, Release
  std::string bytes;            // Bytes: sent one after another at the line rate
  uint64_t hold_ns = 0;         // Press: released this long after at_ns

  bool operator==(const Input&) const = default;
};

// How long press:swN holds the button when no HOLD is given.
inline constexpr uint64_t kDefaultPressNs = 100 * kMs;

class Timeline {
 public:
  Timeline& send(uint64_t at_ns, std::string_view bytes);
  Timeline& press(uint64_t at_ns, Button button, uint64_t hold_ns);
  Timeline& hold(uint64_t at_ns, Button button);
  Timeline& release(uint64_t at_ns, Button button);
  Timeline& add(Input input);

  // In the order they were added.
  const std::vector<Input>& inputs() const { return inputs_; }

  // What happens, in time order: each press split into its hold and its
  // release, inputs at the same time in the order they were added (a press's
  // release counts as added with its press). No Press in the result.
  std::vector<Input> steps() const;

 private:
  std::vector<Input> inputs_;
};

// Reads one "TIME:ACTION"; throws ParseError with one line saying what is
// wrong (the caller names the option or file it came from).
Input parseInput(std::string_view text);

// Writes an input the way parseInput reads it back.
std::string formatInput(const Input& input);

// Every input written with formatInput, separated by spaces.
std::string describe(const Timeline& timeline);

}  // namespace huectl::timeline
