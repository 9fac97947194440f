// The application's state as the firmware image holds it in RAM, read through
// the image's symbols.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "huectl/oracle/app.h"
#include "huectl/sim/board.h"

namespace huectl::soak {

// The state and its rules are the oracle's (huectl/oracle/app.h).
using oracle::AppState;
using oracle::describe;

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
