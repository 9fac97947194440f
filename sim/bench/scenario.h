// The benchmark's workloads and one measurement of each, on the virtual
// board (board_side.cpp, compute.cpp, traffic.cpp, echo.cpp), on a bare
// unicorn runner (bare_unicorn.h) or on QEMU (qemu_side.cpp and the same).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace huectl::bench {

// --- The firmware's own scenarios.
struct Scenario {
  const char* name;
  const char* setup;   // typed at the console first ("" for none)
  int half_period_ms;  // the blink half-period the setup chooses, 0 for dark
  bool keys;           // a keystroke every 100 ms of the board's time
  bool exact_too;      // measured with --exact as well as with skipping
};

// Blinking work is counted in ticks of delayMs: a half-period is
// half_period_ms of them. Dark work is counted in main-loop passes.
inline constexpr Scenario kScenarios[] = {
    {"blink 15 ms", "blink32\rcolor red\r", 15, false, true},  // rate first: no long first phase
    {"blink 1000 ms", "color red\r", 1000, false, false},
    {"dark after reset", "", 0, false, true},
    {"dark, key per 100 ms", "", 0, true, false},
};

// Positions in kScenarios.
enum ScenarioIndex : size_t { kBlink15, kBlink1000, kDarkAfterReset, kDarkKeys };

inline constexpr uint64_t kKeyIntervalNs = 100'000'000;
// A key the line editor only echoes and stores: the LED stays dark.
inline constexpr char kKey = 'x';

// The virtual board runs in slices of this much virtual time, as huectl-sim
// runs a scripted session.
inline constexpr uint64_t kBoardSliceNs = 50'000'000;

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

  // QEMU when dark only: the instructions a pass takes, from its stores of
  // the dark LED value (one a pass) over a stretch of counted instructions.
  double instructions_per_pass = 0;
};

Sample measureBoard(const std::string& image, const Scenario& scenario, double seconds, bool exact);

struct QemuRun {
  std::string binary;
  std::string image;
  std::string counter_plugin;        // the instruction counter, for the dark scenarios
  uint32_t blink_delay_address = 0;  // the firmware's half-period variable
  uint32_t color_address = 0;
  // With keys: a keystroke after this many instructions (100 ms of the
  // virtual board's time, dark).
  double instructions_per_key = 0;
};

// Dark scenarios always load the instruction counter; counted loads it for a
// blinking one too, to measure what the counter costs QEMU.
Sample measureQemu(const QemuRun& run, const Scenario& scenario, double seconds,
                   bool counted = false);

// --- The compute image (images/compute.cpp): one run from reset to its
// checksum.
struct ComputeRun {
  bool ok = false;
  std::string error;
  std::string serial;  // what it printed
  double wall_s = 0;
  uint64_t instructions = 0;  // 0 where not counted
  uint64_t cycles = 0;        // the virtual board only
  uint64_t skipped = 0;       // instructions the virtual board skipped
};

ComputeRun computeOnBoard(const std::string& image);
// sram_callbacks: SRAM mapped as a device with copying callbacks rather than
// as plain memory (bare_unicorn.h).
ComputeRun computeOnBare(const std::string& image, uint32_t end_address, bool sram_callbacks);
ComputeRun computeOnQemu(const std::string& binary, const std::string& image);

// --- Steady serial traffic: commands typed at a fixed rate below the line's,
// every echo checked.
struct Traffic {
  std::string input;  // the bytes sent
  std::string echo;   // what the firmware must send back
  uint64_t pace_ns;   // one byte every pace_ns
  size_t commands;
};
Traffic steadyTraffic();

struct TrafficRun {
  bool ok = false;
  std::string error;
  double wall_s = 0;     // from the first byte sent to the last echo byte
  double virtual_s = 0;  // the virtual board only
};

TrafficRun trafficOnBoard(const std::string& image, const Traffic& traffic);
TrafficRun trafficOnQemu(const std::string& binary, const std::string& image,
                         const Traffic& traffic);

// --- Live echo: a key written to a pseudo-terminal, its echo read back.
struct EchoRun {
  bool ok = false;
  std::string error;
  std::vector<double> latencies_s;
};

// On huectl-sim --serial pty, the program itself.
EchoRun echoOnBoard(const std::string& sim_binary, const std::string& image, int samples);
EchoRun echoOnQemu(const std::string& binary, const std::string& image, int samples);

}  // namespace huectl::bench
