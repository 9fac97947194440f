// Parsing of huectl-sim's command-line values: durations, --at specs and
// the escapes of send:TEXT. Pure functions, so they can be unit-tested.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "huectl/sim/board.h"

namespace huectl::cli {

// Thrown for a value that does not parse; what() is one line for the user.
struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses a virtual duration: a non-negative decimal number followed by a unit,
// one of ns, us, ms, s, min ("500ms", "3s", "250us", "1.5s"). A bare "0" is
// accepted. The result is in nanoseconds and must be a whole number of them.
uint64_t parseDuration(std::string_view text);

// Formats nanoseconds the way parseDuration reads them back ("1.5s", "250us").
std::string formatDuration(uint64_t ns);

// Expands the escapes \r \n \b \t \0 \e \\ and \xNN (two hex digits).
std::string unescape(std::string_view text);

// Lowercase name of a button: "sw1", "sw2".
const char* buttonName(sim::Button button);

// One --at TIME:ACTION.
struct SendAction {
  std::string bytes;  // escapes already expanded
};
struct PressAction {
  sim::Button button = sim::Button::Sw1;
  uint64_t hold_ns = 0;  // how long the button is held before release
};
struct HoldAction {
  sim::Button button = sim::Button::Sw1;
};
struct ReleaseAction {
  sim::Button button = sim::Button::Sw1;
};
using Action = std::variant<SendAction, PressAction, HoldAction, ReleaseAction>;

struct AtSpec {
  uint64_t time_ns = 0;
  Action action;
};

// How long press:swN holds the button when no HOLD is given.
inline constexpr uint64_t kDefaultPressNs = 100'000'000;  // 100 ms

// Parses "TIME:ACTION" with ACTION one of send:TEXT, press:swN[:HOLD],
// hold:swN, release:swN.
AtSpec parseAt(std::string_view text);

// A primitive step on the board at a virtual time.
struct Step {
  uint64_t time_ns = 0;
  enum class Kind { Send, Button } kind = Kind::Send;
  std::string bytes;                      // Send
  sim::Button button = sim::Button::Sw1;  // Button
  bool pressed = false;                   // Button
};

// Expands --at specs into steps in time order (a press becomes a press and,
// HOLD later, a release); steps at the same time keep the order in which their
// specs were given.
std::vector<Step> schedule(const std::vector<AtSpec>& specs);

// Splits "A,B , C" into names, dropping empty ones and surrounding spaces.
std::vector<std::string> splitNames(std::string_view list);

}  // namespace huectl::cli
