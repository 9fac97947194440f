// The benchmark's scenarios and one measurement of one of them, on the
// virtual board (board_side.cpp) or on QEMU (qemu_side.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace huectl::bench {

struct Scenario {
  const char* name;
  const char* setup;   // typed at the console first ("" for none)
  int half_period_ms;  // the blink half-period the setup chooses, 0 for dark
  bool keys;           // a keystroke every 100 ms of the board's time
};

// Blinking work is counted in ticks of delayMs: a half-period is
// half_period_ms of them. Dark work is counted in main-loop passes.
inline constexpr Scenario kScenarios[] = {
    {"blink 15 ms", "blink32\rcolor red\r", 15, false},  // rate first: no long first phase
    {"blink 1000 ms", "color red\r", 1000, false},
    {"dark after reset", "", 0, false},
    {"dark, key per 100 ms", "", 0, true},
};

// Positions in kScenarios.
enum ScenarioIndex : size_t { kBlink15, kBlink1000, kDarkAfterReset, kDarkKeys };

inline constexpr uint64_t kKeyIntervalNs = 100'000'000;
// A key the line editor only echoes and stores: the LED stays dark.
inline constexpr char kKey = 'x';

struct Sample {
  bool ok = false;
  std::string error;
  // Ticks per wall second when blinking; instructions per wall second when
  // dark (passes follow from the instructions a pass takes).
  double work_per_s = 0;

  // The virtual board only.
  double x_real = 0;          // virtual seconds per wall second
  double mips = 0;            // million instructions per wall second
  double half_period_ns = 0;  // mean LED half-period, virtual time
  int half_periods = 0;
  uint32_t clock_hz = 0;
  double instructions_per_virtual_s = 0;

  // QEMU when dark only. Both ways of counting slow QEMU down, so both are
  // lower bounds of its free-running rate:
  // work_per_s counts instructions (-icount), and a pass takes
  // instructions_per_pass, from the stores of the dark LED value (one a pass)
  // over a stretch of counted instructions;
  double instructions_per_pass = 0;
  // a second, free-running QEMU traces every pass's LED store.
  double traced_passes_per_s = 0;
};

Sample measureBoard(const std::string& image, const Scenario& scenario, double seconds);

struct QemuRun {
  std::string binary;
  std::string image;
  uint32_t blink_delay_address = 0;  // the firmware's half-period variable
  uint32_t color_address = 0;
  // With keys: a keystroke after this many instructions (100 ms of the
  // virtual board's time, dark).
  double instructions_per_key = 0;
};

Sample measureQemu(const QemuRun& run, const Scenario& scenario, double seconds);

}  // namespace huectl::bench
