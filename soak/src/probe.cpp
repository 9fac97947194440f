#include "huectl/soak/probe.h"

#include <algorithm>
#include <array>
#include <sstream>

namespace huectl::soak {

namespace {

constexpr std::array<int32_t, 7> kHalfPeriods = {1000, 250, 125, 62, 61, 31, 15};

int32_t word(const sim::Board& board, uint32_t address) {
  return static_cast<int32_t>(board.readMemory32(address));
}

int32_t byteAt(const sim::Board& board, uint32_t address) {
  return board.readMemory(address, 1).at(0);
}

}  // namespace

std::string describe(const AppState& s) {
  std::ostringstream out;
  out << "Color=" << s.color << " Blink_Delay=" << s.blink_delay << " count_sw2=" << s.count_sw2
      << " id=" << s.id << " val=" << s.val << " stop_flag=" << s.stop_flag
      << " pause_flag=" << s.pause_flag << " Color_Pause=" << s.color_pause
      << " Blink_Delay_Pause=" << s.blink_delay_pause;
  return out.str();
}

bool isHalfPeriod(int32_t ms) {
  return std::find(kHalfPeriods.begin(), kHalfPeriods.end(), ms) != kHalfPeriods.end();
}

std::vector<std::string> invariantViolations(const AppState& s, bool run_control) {
  std::vector<std::string> out;
  auto check = [&out](bool ok, const std::string& what, int32_t value) {
    if (!ok) out.push_back(what + " (it is " + std::to_string(value) + ")");
  };
  check(s.color >= 0 && s.color <= 7, "Color must be 0 to 7", s.color);
  check(s.count_sw2 >= 0 && s.count_sw2 <= 6, "count_sw2 must be 0 to 6", s.count_sw2);
  check(isHalfPeriod(s.blink_delay), "Blink_Delay must be a half-period of the rate table",
        s.blink_delay);
  check(s.id >= 0, "id must not be negative", s.id);
  if (run_control) {
    check(s.stop_flag == 0 || s.stop_flag == 1, "stop_flag must be 0 or 1", s.stop_flag);
    check(s.pause_flag == 0 || s.pause_flag == 1, "pause_flag must be 0 or 1", s.pause_flag);
    check(s.color_pause >= 0 && s.color_pause <= 7, "Color_Pause must be 0 to 7", s.color_pause);
    check(isHalfPeriod(s.blink_delay_pause),
          "Blink_Delay_Pause must be 1000 or a half-period Blink_Delay holds", s.blink_delay_pause);
  }
  return out;
}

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
