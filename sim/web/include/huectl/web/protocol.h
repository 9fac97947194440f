// The messages a browser sends over the board's WebSocket, and their parser.
// sim/web/README.md describes the whole message format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "huectl/sim/board.h"
#include "huectl/timeline/timeline.h"

namespace huectl::web {

// One request from a client. The input kinds are those of huectl-sim --at.
struct Command {
  enum class Kind {
    Send,     // bytes onto the serial line now, at the line rate
    Paste,    // bytes typed one at a time, each after the firmware has taken the last
    Press,    // press a button, release it hold_ns later
    Hold,     // press and keep pressed
    Release,  // let go
    At,       // one --at TIME:ACTION, as huectl-sim reads it
    Reset,    // power the board up again from the image
    Pause,    // stop virtual time
    Resume,   // let it run again
  };
  Kind kind = Kind::Send;
  std::string bytes;  // Send, Paste: one byte per character (U+0000 to U+00FF)
  sim::Button button = sim::Button::Sw1;
  uint64_t hold_ns = 100'000'000;  // Press
  std::optional<uint64_t> at_ns;   // Send, Press, Hold, Release: virtual time to act
  timeline::Input input;           // At
};

// Limits on what one message may ask for.
inline constexpr uint64_t kMaxHoldNs = 60'000'000'000;     // a minute
inline constexpr uint64_t kMaxAheadNs = 3600'000'000'000;  // at_us an hour ahead at most

// Parses one message. Returns nothing and sets *error (one line) when the
// message is not one of the documented objects.
std::optional<Command> parseCommand(std::string_view text, std::string* error);

// {"type":"error","message":...}: the reply to a message that did not parse.
std::string errorLine(std::string_view message);
// {"type":"notice","message":...}
std::string noticeLine(std::string_view message);

}  // namespace huectl::web
