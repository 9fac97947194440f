// The application's state as the firmware image holds it in RAM, read through
// the image's symbols, and the rules that state must always keep.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "huectl/sim/board.h"

namespace huectl::soak {

// One look at the program-wide variables. The run-control fields stay at
// their start values on the basic image, which has none of them.
struct AppState {
  int32_t color = 0;
  int32_t blink_delay = 1000;
  int32_t count_sw2 = 0;
  int32_t id = 0;
  int32_t val = 0;
  int32_t stop_flag = 0;
  int32_t pause_flag = 0;
  int32_t color_pause = 0;
  int32_t blink_delay_pause = 1000;

  bool operator==(const AppState&) const = default;
};

std::string describe(const AppState& state);

// Half-periods Blink_Delay can ever hold: the start value, the blink commands'
// and the SW2 cycle's.
bool isHalfPeriod(int32_t ms);

// Checks the rules on one state; each broken rule gives one line.
std::vector<std::string> invariantViolations(const AppState& state, bool run_control);

// Reads the variables of a loaded image. The addresses are looked up once.
class Probe {
 public:
  // Nothing when the image lacks one of the variables both images have;
  // *error then names it.
  static std::optional<Probe> attach(const sim::Board& board, std::string* error);

  bool runControl() const { return run_control_; }  // the image has stop/start/pause/resume
  AppState read(const sim::Board& board) const;

  uint32_t stackBottom() const { return stack_bottom_; }  // lowest address of the stack
  uint32_t stackTop() const { return stack_bottom_ + kStackBytes; }
  static constexpr uint32_t kStackBytes = 512;

  // Stack bytes used so far, from the lowest stack pointer the board has seen.
  uint32_t stackUse(const sim::Board& board) const;

  // The zero-filled line buffers, 31 bytes each.
  uint32_t lineBuffer() const { return line_buffer_; }
  uint32_t compactedLineBuffer() const { return compacted_line_buffer_; }

 private:
  bool run_control_ = false;
  uint32_t color_ = 0, blink_delay_ = 0, count_sw2_ = 0, id_ = 0, val_ = 0;
  uint32_t stop_flag_ = 0, pause_flag_ = 0, color_pause_ = 0, blink_delay_pause_ = 0;
  uint32_t line_buffer_ = 0, compacted_line_buffer_ = 0;
  uint32_t stack_bottom_ = 0;
};

}  // namespace huectl::soak
