#include "board/pc_link.h"

#include <algorithm>

namespace huectl::sim {

PcLink::PcLink(Machine& machine, uint32_t baud) : machine_(machine) {
  const uint64_t b = baud == 0 ? 115200 : baud;
  frame_ns_ = (10ull * 1000000000ull + b - 1) / b;  // ten bit times
}

void PcLink::sendByte(uint8_t byte, uint32_t rx_error_flags) {
  const uint64_t start = std::max(machine_.nowNs(), line_free_ns_);
  const uint64_t arrival = start + frame_ns_;
  line_free_ns_ = arrival;
  ++to_board_;
  machine_.executor().inputChanged();
  machine_.scheduler().schedule(arrival, [this, byte, rx_error_flags] {
    --to_board_;
    machine_.frameToBoard(byte, rx_error_flags);
  });
}

void PcLink::setButton(Button button, bool pressed) {
  ++button_commands_[index(button)];
  change(button, pressed);
  machine_.events().flush();
}

void PcLink::setButtonAt(uint64_t time_ns, Button button, bool pressed) {
  const unsigned i = index(button);
  const uint64_t command = button_commands_[i];
  machine_.scheduler().schedule(std::max(time_ns, machine_.nowNs()),
                                [this, i, command, button, pressed] {
                                  if (button_commands_[i] == command) change(button, pressed);
                                });
}

void PcLink::change(Button button, bool pressed) {
  const unsigned i = index(button);
  if (pressed_[i] == pressed) return;
  pressed_[i] = pressed;
  ++button_events_;
  machine_.executor().inputChanged();
  Event e;
  e.kind = Event::Kind::Button;
  e.value = pressed ? 1 : 0;
  e.button = button;
  machine_.emit(std::move(e));
  machine_.executor().leaveAccess();
  machine_.setButtonContact(button, pressed);
}

}  // namespace huectl::sim
