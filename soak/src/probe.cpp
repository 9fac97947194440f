#include "huectl/soak/probe.h"

namespace huectl::soak {

namespace {

int32_t word(const sim::Board& board, uint32_t address) {
  return static_cast<int32_t>(board.readMemory32(address));
}

int32_t byteAt(const sim::Board& board, uint32_t address) {
  return board.readMemory(address, 1).at(0);
}

}  // namespace

std::optional<Probe> Probe::attach(const sim::Board& board, std::string* error) {
  Probe p;
  auto find = [&](const char* name, uint32_t& address) {
    const std::optional<uint32_t> a = board.symbolAddress(name);
    if (a) address = *a;
    return a.has_value();
  };
  struct Required {
    const char* name;
    uint32_t* address;
  };
  const Required required[] = {
      {"Color", &p.color_},
      {"Blink_Delay", &p.blink_delay_},
      {"count_sw2", &p.count_sw2_},
      {"id", &p.id_},
      {"val", &p.val_},
      {"console_cmd_buffer", &p.line_buffer_},
      {"console_cmd_buffer2", &p.compacted_line_buffer_},
      {"pui32Stack", &p.stack_bottom_},
  };
  for (const Required& r : required) {
    if (!find(r.name, *r.address)) {
      if (error != nullptr) *error = std::string("the image has no symbol ") + r.name;
      return std::nullopt;
    }
  }
  p.run_control_ = find("stop_flag", p.stop_flag_) && find("pause_flag", p.pause_flag_) &&
                   find("Color_Pause", p.color_pause_) &&
                   find("Blink_Delay_Pause", p.blink_delay_pause_);
  return p;
}

AppState Probe::read(const sim::Board& board) const {
  AppState s;
  s.color = word(board, color_);
  s.blink_delay = word(board, blink_delay_);
  s.count_sw2 = word(board, count_sw2_);
  s.id = word(board, id_);
  s.val = byteAt(board, val_);
  if (run_control_) {
    s.stop_flag = word(board, stop_flag_);
    s.pause_flag = word(board, pause_flag_);
    s.color_pause = word(board, color_pause_);
    s.blink_delay_pause = word(board, blink_delay_pause_);
  }
  return s;
}

uint32_t Probe::stackUse(const sim::Board& board) const {
  const uint32_t lowest = board.stats().lowest_sp;
  if (lowest == 0 || lowest >= stackTop()) return 0;
  return stackTop() - lowest;
}

}  // namespace huectl::soak
