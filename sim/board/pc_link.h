// The PC's end of the serial line, and the board's two buttons: what a
// person at the PC does to the board.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/machine.h"

namespace huectl::sim {

class PcLink {
 public:
  PcLink(Machine& machine, uint32_t baud);

  // Queues a byte on the line to the board. Bytes leave one after another at
  // the PC's line rate (ten bit times each), starting no earlier than now.
  void sendByte(uint8_t byte, uint32_t rx_error_flags);
  // Bytes sent but not yet at the board's end of the line.
  size_t bytesToBoard() const { return to_board_; }

  void setButton(Button button, bool pressed);
  // At a virtual time; a setButton of the same button before then cancels it.
  void setButtonAt(uint64_t time_ns, Button button, bool pressed);
  bool buttonPressed(Button button) const { return pressed_[index(button)]; }
  uint64_t buttonEvents() const { return button_events_; }

 private:
  Machine& machine_;
  uint64_t frame_ns_;
  uint64_t line_free_ns_ = 0;
  size_t to_board_ = 0;
  bool pressed_[2] = {false, false};
  uint64_t button_events_ = 0;
  uint64_t button_commands_[2] = {0, 0};  // setButton calls, to cancel setButtonAt
  void change(Button button, bool pressed);

  static unsigned index(Button button) { return button == Button::Sw1 ? 0 : 1; }
};

}  // namespace huectl::sim
