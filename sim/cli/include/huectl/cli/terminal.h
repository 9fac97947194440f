// The terminal side of huectl-sim's live mode: raw mode that is restored on
// every way out, and a status line kept on the terminal's last row.
#pragma once

#include <cstdint>
#include <string>

namespace huectl::cli {

// Puts a terminal into raw mode and restores it on destruction, at exit and
// on fatal signals.
class RawMode {
 public:
  RawMode() = default;
  ~RawMode() { restore(); }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  bool enter(int fd);  // false if fd is not a terminal
  void restore();
  bool active() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// What the LED does, measured from the times of its changes: the colour it
// lights and, while it blinks, the length of one phase (the half-period).
class LedMeter {
 public:
  struct Reading {
    uint32_t now = 0;             // port F bits 1-3 at this moment
    uint32_t colour = 0;          // the lit colour while blinking, else now
    uint64_t half_period_ns = 0;  // 0: steady
  };
  void onLed(uint64_t time_ns, uint32_t value);
  Reading read(uint64_t now_ns) const;

 private:
  uint32_t value_ = 0;
  uint32_t lit_ = 0;
  int changes_ = 0;
  uint64_t last_change_ns_ = 0;
  uint64_t half_period_ns_ = 0;
};

// "24 ms", "1.60 s": a phase length, rounded to what a person reads.
std::string formatPhase(uint64_t ns);
// The LED in words, for a terminal without a status row: "LED red",
// "LED dark", "LED red, blinking 24 ms on, 24 ms off".
std::string describeLed(const LedMeter::Reading& led);

// What the status line shows.
struct StatusInfo {
  uint32_t led = 0;         // port F bits 1-3
  LedMeter::Reading blink;  // when set (half_period_ns != 0), the LED blinks
  std::string image;        // the image's name ("huectl_plus")
  bool sw1 = false;         // pressed
  bool sw2 = false;
  uint64_t time_ns = 0;          // virtual time
  double speed = 1.0;            // virtual seconds per wall second
  bool prefix = false;           // waiting for the key after the escape key
  bool help = false;             // show the key list
  bool keys_need_prefix = true;  // live mode: keys come after Ctrl-]
  std::string note;              // a warning or other short message
};

// The ANSI background colour for an LED value: 40 (black) for dark, 41 to 47.
int swatchBackground(uint32_t led);

// Shorter phases than this are shown as a steady swatch of the lit colour
// and the phase length: a redraw every few tens of milliseconds cannot follow
// them and would show a slower blink than the LED's.
inline constexpr uint64_t kSwatchFollowsNs = 250'000'000;

// The status line, drawn with ANSI attributes and padded or cut to cols
// visible columns. No cursor movement. Its parts, from the last to go when
// the width is short: the LED, the key help, the buttons, the virtual time,
// the image's name, the speed. At 80 columns all but the speed fit.
std::string renderStatus(const StatusInfo& info, int cols);

// Keeps a status line on the last row of a terminal: the rows above form a
// scroll region that the serial output scrolls, and the last row is redrawn in
// place (save cursor, move, draw, restore cursor). Works in tmux and screen.
class StatusLine {
 public:
  explicit StatusLine(int fd) : fd_(fd) {}
  // Reserves the last row; appends the escapes to *out. False if the terminal
  // is too small or its size is unknown.
  bool setup(std::string* out);
  // Re-reads the size after SIGWINCH and reserves the new last row.
  void resize(std::string* out);
  void draw(const StatusInfo& info, std::string* out);
  // Gives the last row back and clears it.
  void teardown(std::string* out);
  bool enabled() const { return enabled_; }

 private:
  bool querySize();
  int fd_;
  int rows_ = 0;
  int cols_ = 0;
  bool enabled_ = false;
};

// Tracks the board's output so the status line is never drawn into the middle
// of an escape sequence or a UTF-8 character the firmware is sending.
class OutputTracker {
 public:
  void feed(uint8_t byte);
  bool atBoundary() const { return state_ == State::Text && utf8_left_ == 0; }

 private:
  enum class State { Text, Esc, Csi, Osc, OscEsc } state_ = State::Text;
  int utf8_left_ = 0;
};

}  // namespace huectl::cli
