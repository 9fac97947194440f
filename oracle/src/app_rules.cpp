#include <algorithm>
#include <sstream>

#include "huectl/oracle/app.h"

namespace huectl::oracle {

bool isHalfPeriod(int32_t ms) {
  return std::find(kHalfPeriods.begin(), kHalfPeriods.end(), ms) != kHalfPeriods.end();
}

std::string describe(const AppState& s) {
  std::ostringstream out;
  out << "Color=" << s.color << " Blink_Delay=" << s.blink_delay << " count_sw2=" << s.count_sw2
      << " id=" << s.id << " val=" << s.val << " stop_flag=" << s.stop_flag
      << " pause_flag=" << s.pause_flag << " Color_Pause=" << s.color_pause
      << " Blink_Delay_Pause=" << s.blink_delay_pause;
  return out.str();
}

std::vector<std::string> stateRuleViolations(const AppState& s, bool run_control) {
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

std::string lineRuleViolation(int32_t id, std::span<const uint8_t> line) {
  if (id < 0 || id >= kLineLength) return "";
  if (static_cast<size_t>(id) >= line.size()) return "the line buffer is shorter than id";
  if (line[static_cast<size_t>(id)] == 0) return "";
  return "a line shorter than 30 keys must be ended by a 0 byte (id " + std::to_string(id) +
         ", byte " + std::to_string(line[static_cast<size_t>(id)]) + ")";
}

}  // namespace huectl::oracle
