// What a run waits for and checks: conditions on the board (its serial
// output, the LED, a variable, a pin) and the watch that follows the board's
// events to decide them. huectl-sim's --until and --wait-serial, the
// scenario files' waits and checks and the control channel's "run until"
// all use them.
//
// A condition is written
//
//   serial:REGEX     the serial output since the last serial wait matches
//                    REGEX (ECMAScript syntax, as in JavaScript)
//   led:COLOUR       the LED shows COLOUR: dark, red, green, blue, yellow,
//                    cyan, magenta or white
//   var:NAME=VALUE   the program variable NAME (by its ELF symbol) is VALUE
//   pin:PFn=LEVEL    pin PF0 to PF4 is at LEVEL, 0 or 1
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "huectl/session/sink.h"
#include "huectl/sim/board.h"
#include "huectl/timeline/error.h"

namespace huectl::session {

// The LED's value (port F bits 1-3) for a colour name, any case.
std::optional<uint32_t> ledColorNamed(std::string_view name);
// "dark, red, green, blue, yellow, cyan, magenta or white".
const char* ledColorNames();
// The bit of pin PF0 to PF4 ("PF1", any case).
std::optional<unsigned> pinNamed(std::string_view name);

// A regular expression over the serial output's bytes.
struct SerialPattern {
  std::string text;
  std::shared_ptr<const std::regex> regex;
};
// Throws ParseError ("not a regular expression: ...") for a bad one, and for
// one longer than 1000 characters.
SerialPattern serialPattern(std::string_view text);

struct Condition {
  enum class Kind { Serial, Led, Var, Pin };
  Kind kind = Kind::Serial;
  SerialPattern serial;  // Serial
  uint32_t led = 0;      // Led: port F bits 1-3
  std::string var;       // Var
  int64_t value = 0;
  unsigned pin = 0;  // Pin: n of PFn
  int level = 0;

  // As parseCondition reads it back: "serial:color red", "led:red",
  // "var:Color=4", "pin:PF1=1".
  std::string text() const;
};

// Throws ParseError with one line saying what is wrong.
Condition parseCondition(std::string_view text);

// How the LED blinks, measured from the times of its changes.
struct Blink {
  uint32_t colour = 0;           // the lit colour (port F bits 1-3)
  std::vector<uint64_t> phases;  // the lengths of the last whole phases, oldest first
  bool alternates = false;       // the phases alternate between dark and one colour
  uint64_t since_ns = 0;         // since the last change
};

// Follows the board's events: the serial output (since the last serial
// wait, and the run's whole output for a report) and the LED's changes.
class Watch : public EventSink {
 public:
  // The output kept since the last serial wait; older bytes are given up.
  static constexpr size_t kWindow = 16 * 1024;
  // The run's output kept for a report; older bytes are given up.
  static constexpr size_t kKept = 1024 * 1024;

  explicit Watch(const sim::Board& board) : board_(board) {}
  void onEvent(const sim::Event& event) override;

  // Whether c holds now. A serial match takes the output up to its end, so
  // the next serial wait looks at what follows.
  bool check(const Condition& c);
  // What the board shows of c now, for a report: "serial output since the
  // last serial wait: \"...\"", "the LED dark", "Color=2", "PF1=0".
  std::string seen(const Condition& c) const;

  // The output since the last serial wait; forget() starts it afresh.
  const std::string& sinceMark() const { return since_mark_; }
  void forget() { since_mark_.clear(); }
  // The last n bytes of the run's output.
  std::string tail(size_t n = 200) const;
  const std::string& output() const { return output_; }  // the last kKept bytes
  bool outputCut() const { return output_cut_; }

  // The LED's blink at time now_ns from its last changes: the last phases
  // whole phases (at most 8).
  Blink blink(uint64_t now_ns, size_t phases = 8) const;

 private:
  const sim::Board& board_;
  std::string since_mark_;
  std::string output_;
  bool output_cut_ = false;
  struct Edge {
    uint64_t time_ns;
    uint32_t value;
  };
  std::deque<Edge> edges_;
};

// "red, phases 97.318ms 97.318ms" and the like: a Blink in words.
std::string describeBlink(const Blink& blink, uint32_t led_now);

}  // namespace huectl::session
