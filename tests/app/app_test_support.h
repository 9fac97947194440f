// Shared helpers for the application's host tests on the fake board.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "board.h"
#include "fake_board.h"
#include "huectl.h"
#include "huectl/oracle/app.h"

// Input for the fake board in the shared vocabulary: timelines, times in
// nanoseconds.
using huectl::sim::Button;
using huectl::timeline::kMs;
using huectl::timeline::Timeline;

namespace apptest {

// What the application must do, from the oracle (huectl/oracle/app.h).
inline const std::string kHelp(huectl::oracle::kHelp);
inline constexpr uint32_t kRed = huectl::oracle::kLedRed;
inline constexpr uint32_t kGreen = huectl::oracle::kLedGreen;
inline constexpr uint32_t kBlue = huectl::oracle::kLedBlue;
inline constexpr uint32_t kWhite = huectl::oracle::kLedWhite;

// The line as the editor holds it: the bytes up to its 0, at most the full buffer.
inline std::string lineText() {
  const char* p = reinterpret_cast<const char*>(console_cmd_buffer);
  return std::string(p, strnlen(p, sizeof console_cmd_buffer));
}

// LED changes as (ms, value) pairs, for comparing whole traces.
using Trace = std::vector<std::pair<uint64_t, uint32_t>>;

inline Trace trace(const fake::Run& r) {
  Trace t;
  for (const fake::LedChange& c : r.led) t.emplace_back(c.ms, c.value);
  return t;
}

// What a reply to one typed line looks like: the echo, then the help text
// when the line named no command, then LF CR.
inline std::string reply(const std::string& line, bool help) {
  return line + (help ? kHelp : "") + "\n\r";
}

// The part of the state that commands and buttons change.
struct State {
  int32_t color;
  int32_t delay;
  int32_t rate;
#if HUECTL_RUN_CONTROL
  int32_t stop;
  int32_t pause;
  int32_t color_pause;
  int32_t delay_pause;
#endif
  bool operator==(const State&) const = default;
};

inline State current() {
#if HUECTL_RUN_CONTROL
  return {Color, Blink_Delay, count_sw2, stop_flag, pause_flag, Color_Pause, Blink_Delay_Pause};
#else
  return {Color, Blink_Delay, count_sw2};
#endif
}

inline std::ostream& operator<<(std::ostream& os, const State& s) {
  os << "{Color " << s.color << ", Blink_Delay " << s.delay << ", count_sw2 " << s.rate;
#if HUECTL_RUN_CONTROL
  os << ", stop " << s.stop << ", pause " << s.pause << ", Color_Pause " << s.color_pause
     << ", Blink_Delay_Pause " << s.delay_pause;
#endif
  return os << "}";
}

// A byte string with control and high bytes written as \xNN, for messages.
inline std::string escaped(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 32 && b < 127 && b != '\\' && b != '"') {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out + "\"";
}

// Readable names for parameterised cases: letters and digits kept, the rest '_'.
inline std::string caseName(const std::string& text, size_t index) {
  std::string name = std::to_string(index) + "_";
  for (char c : text) {
    name += (std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_';
  }
  return name;
}

}  // namespace apptest
