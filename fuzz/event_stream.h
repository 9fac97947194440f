// Hostile input for the application on the fake board: a byte string read as
// a stream of events (serial bytes, button presses and holds, idle time) and
// turned into a timeline (the shared vocabulary, huectl/timeline). The fuzz targets, the generator
// of seed inputs and the replay test all speak this format.
//
// A cursor holds the virtual millisecond of the next event; it starts at 0.
// The input is read front to back:
//
//   b (any byte but 0xFF)  serial byte b arrives at the cursor
//   0xFF c                 control event; kind k = c >> 5, argument n = c & 31:
//     k = 0  idle:       cursor += n + 1                         (1 to 32 ms)
//     k = 1  long idle:  one more byte m; cursor += n * 256 + m + 1  (1 to 8192 ms)
//     k = 2  SW1 press:  held at the cursor, released n + 1 ms later;
//                        the cursor moves 1 ms past the release
//     k = 3  SW2 press:  the same for SW2
//     k = 4  both:       one more byte m; both held at the cursor, SW1 released
//                        n + 1 ms and SW2 (m & 31) + 1 ms later; the cursor
//                        moves 1 ms past the later release
//     k = 5  hold down:  SW2 if n is odd, else SW1; no release, cursor stays
//     k = 6  let go:     SW2 if n is odd, else SW1; cursor stays
//     k = 7  serial byte 0xFF arrives at the cursor
//
// A control event cut short by the end of the input is dropped. Serial bytes
// that arrive at the same millisecond reach the receive queue together.
//
// Bounds, so that no input runs long (a tick costs well under a microsecond
// here): the cursor stops at kMaxCursorMs, time for one blink cycle at the
// start rate. The run lasts until the cursor plus one millisecond per serial
// byte plus kSettleMs, time enough for every queued byte to be taken in, but
// no longer than kMaxRunMs.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "fake_board.h"

namespace fuzz {

inline constexpr uint8_t kEscape = 0xFF;
inline constexpr uint64_t kMaxCursorMs = 2048;
inline constexpr uint64_t kSettleMs = 64;
inline constexpr uint64_t kMaxRunMs = 3072;

enum class Control : uint8_t {
  Idle = 0,
  LongIdle = 1,
  PressSw1 = 2,
  PressSw2 = 3,
  PressBoth = 4,
  Hold = 5,
  Release = 6,
  Byte0xFF = 7,
};

struct Decoded {
  fake::Timeline inputs;  // at whole milliseconds
  uint64_t until_ms = 0;  // run the fake up to here
};

Decoded decode(std::span<const uint8_t> input);

// Writes event streams; the corpus generator and the tests use it.
class Writer {
 public:
  Writer& text(std::string_view bytes);                      // 0xFF bytes are escaped
  Writer& idle(uint64_t ms);                                 // split into as many events as needed
  Writer& press(fake::Button button, unsigned held_ms = 1);  // 1 to 32
  Writer& pressBoth(unsigned sw1_held_ms, unsigned sw2_held_ms);
  Writer& hold(fake::Button button);
  Writer& release(fake::Button button);

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  Writer& control(Control kind, unsigned arg);
  std::vector<uint8_t> bytes_;
};

}  // namespace fuzz
