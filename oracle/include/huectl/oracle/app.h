// What the application must do, written down apart from it (a second
// reading, not a copy of app/): the help text, the LED codes, the rate tables
// and the rules its program-wide state always keeps.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace huectl::oracle {

// The reply to a line that names no command, byte for byte (156 bytes).
inline constexpr std::string_view kHelp =
    "\n\n\rPlease enter any of the following commands:\n\r"
    "1).Color <Color_Name>\n\r"
    "2).Blink <Blink_Rate>\n\r"
    "Valid numbers to be entered after 'blink' are 1,2,4,8,16,32\n\n\r";

// LED codes: port F bits 1-3.
inline constexpr uint32_t kLedRed = 0x02;    // PF1
inline constexpr uint32_t kLedBlue = 0x04;   // PF2
inline constexpr uint32_t kLedGreen = 0x08;  // PF3
inline constexpr uint32_t kLedWhite = kLedRed | kLedBlue | kLedGreen;

// Colour numbers 1 to 7, the order SW1 steps through; 0 is dark.
struct Colour {
  std::string_view word;  // as typed after "color"
  uint32_t led;
};
inline constexpr std::array<Colour, 8> kColours = {{
    {"", 0},
    {"green", kLedGreen},
    {"blue", kLedBlue},
    {"cyan", kLedBlue | kLedGreen},
    {"red", kLedRed},
    {"yellow", kLedRed | kLedGreen},
    {"magenta", kLedRed | kLedBlue},
    {"white", kLedWhite},
}};

// The blink commands: "blink N" sets count_sw2 and the half-period in ms.
struct Rate {
  std::string_view digits;
  int32_t index;
  int32_t half_period;
};
inline constexpr std::array<Rate, 6> kBlinkRates = {{
    {"1", 6, 1000},
    {"2", 1, 250},
    {"4", 2, 125},
    {"8", 3, 61},
    {"16", 4, 31},
    {"32", 5, 15},
}};

// The half-period SW2 sets for each count_sw2 it steps to (1 to 6).
inline constexpr std::array<int32_t, 7> kSw2HalfPeriods = {1000, 250, 125, 62, 31, 15, 1000};

// The half-period at reset.
inline constexpr int32_t kStartHalfPeriod = 1000;

// Every half-period Blink_Delay can hold: the start value, the blink
// commands' and the SW2 cycle's.
inline constexpr std::array<int32_t, 7> kHalfPeriods = {1000, 250, 125, 62, 61, 31, 15};
bool isHalfPeriod(int32_t ms);

// A line holds this many keys; one spare byte always ends a full line.
inline constexpr int32_t kLineLength = 30;

// The program-wide variables at one moment. The run-control fields stay at
// their start values in the basic image, which has none of them.
struct AppState {
  int32_t color = 0;
  int32_t blink_delay = kStartHalfPeriod;
  int32_t count_sw2 = 0;
  int32_t id = 0;
  int32_t val = 0;
  int32_t stop_flag = 0;
  int32_t pause_flag = 0;
  int32_t color_pause = 0;
  int32_t blink_delay_pause = kStartHalfPeriod;

  bool operator==(const AppState&) const = default;
};

// "Color=4 Blink_Delay=61 count_sw2=3 ...", every field.
std::string describe(const AppState& state);

// The rules the state keeps at every moment; one line per rule broken:
// Color and Color_Pause 0 to 7, count_sw2 0 to 6, Blink_Delay and
// Blink_Delay_Pause half-periods, id not negative, and with run control the
// two flags 0 or 1.
std::vector<std::string> stateRuleViolations(const AppState& state, bool run_control);

// The line buffer's rule: a line shorter than kLineLength keys is ended by a
// 0 byte at position id. Empty when it holds; else what is wrong.
std::string lineRuleViolation(int32_t id, std::span<const uint8_t> line);

}  // namespace huectl::oracle
