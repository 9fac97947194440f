// huectl-bench: how fast the virtual board runs, side by side with QEMU and
// with a bare unicorn runner in one run, as ratios, and the goals those
// ratios are held to.
//
//   huectl-bench [IMAGE.elf ...] [--seconds S] [--rounds N] [--soak D]
//                [--echo-samples N] [--no-qemu] [--qemu BINARY]
//
// The firmware's scenarios, for each image: blinking red at 15 ms
// ("blink32") and at 1000 ms, counted in delayMs ticks; dark after reset and
// dark with a keystroke every 100 ms of the board's time, counted in
// main-loop passes. The virtual board runs each as huectl-sim does (50 ms
// slices), skipping loops, and the first of each kind also with --exact.
//
// The compute image (images/compute.cpp): kernels that nothing can skip,
// timed from reset to their checksum on the virtual board, on a bare unicorn
// runner (the ceiling unicorn allows, with SRAM as plain memory and as a
// device) and on QEMU, the fastest of three runs of each on one CPU.
//
// Steady serial traffic: 1,000 commands at 87 % of the line rate, dark.
// Live echo: a key through the serial port's pty and its echo read back, on
// huectl-sim --serial pty and on QEMU with -serial pty.
//
// Each round measures every workload on every side one after the other
// (alternating which goes first); the figures are the medians of the rounds,
// the ratios the medians of each round's ratio. QEMU always runs freely
// (never under -icount); where its instructions are counted, a plugin of the
// benchmark's own counts them inline, and what that costs it blinking is
// printed. The unit of speed is the real board: 1x real time.
//
// The tick is measured from the LED's half-periods at both rates:
// (H1000 - H15) / 985 cycles, free of the blink cycle's own overhead, beside
// 16,000 cycles = 1 ms at 16 MHz. A soak of one hour of virtual time per image
// (or a shorter one, its wall time scaled) gives the soak figure.
#include <sched.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "huectl/elf_image.h"
#include "huectl/sim/board.h"
#include "huectl/soak/soak.h"
#include "huectl/timeline/duration.h"
#include "images/compute_kernels.h"
#include "qemu_peer.h"
#include "scenario.h"

namespace {

using namespace huectl::bench;
using huectl::sim::Board;

constexpr size_t kScenarioCount = std::size(kScenarios);
// Runs of the compute image on each side in a round, and of the board's
// side of the serial traffic; the fastest counts.
constexpr int kComputeTries = 3;

// The goals.
constexpr double kComputeGoal = 1.15;    // the board's time over bare unicorn's, at most
constexpr double kExactBlinkGoal = 0.1;  // x QEMU, at least
constexpr double kExactDarkGoal = 0.5;   // x QEMU, at least
constexpr double kSkipGoal = 10;         // x QEMU, at least
constexpr double kTrafficGoal = 3;       // x QEMU, at least
constexpr double kEchoMedianGoalS = 0.3e-3;
constexpr double kEchoP99GoalS = 1e-3;
constexpr double kSoakGoalS = 120;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The value below which a share p of the values lie (nearest rank).
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::min(values.size(), std::max<size_t>(rank, 1)) - 1];
}

// 1234567.8 -> "1,234,568".
std::string grouped(double value) {
  const std::string digits = std::to_string(static_cast<long long>(value + 0.5));
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string times(double x) {
  char text[32];
  std::snprintf(text, sizeof text,
                x < 0.1   ? "%.3fx"
                : x < 10  ? "%.2fx"
                : x < 100 ? "%.1fx"
                          : "%.0fx",
                x);
  return text;
}

std::string ms(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
  return text;
}

// "1.23 (1.1-1.4)": the median of the rounds' ratios and their range.
std::string ratioText(const std::vector<double>& ratios) {
  if (ratios.empty()) return "-";
  const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.3g (%.3g-%.3g)", median(ratios), *lo, *hi);
  return text;
}

template <typename T>
std::vector<double> values(const std::vector<T>& samples, double T::*field) {
  std::vector<double> v;
  for (const T& s : samples) v.push_back(s.*field);
  return v;
}

// Holds the calling thread (and the processes it starts) to the CPU it is
// on, for as long as it lives.
class PinnedToThisCpu {
 public:
  PinnedToThisCpu() {
    const int cpu = ::sched_getcpu();
    if (cpu < 0 || ::sched_getaffinity(0, sizeof old_, &old_) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~PinnedToThisCpu() {
    if (pinned_) ::sched_setaffinity(0, sizeof old_, &old_);
  }
  PinnedToThisCpu(const PinnedToThisCpu&) = delete;
  PinnedToThisCpu& operator=(const PinnedToThisCpu&) = delete;

 private:
  cpu_set_t old_;
  bool pinned_ = false;
};

// Keeps the first failure of a cell.
void note(std::string& error, bool ok, const std::string& why, const char* side) {
  if (!ok && error.empty()) error = side + why;
}

struct Cell {
  std::vector<Sample> board, exact, qemu;
  std::vector<double> ratios, exact_ratios;  // virtual board / QEMU, per round
  // QEMU's rate without the instruction counter over its rate with it, per
  // round (blink 15 ms only).
  std::vector<double> counter_cost;
  std::string error;  // the first failure
};

struct Image {
  std::string path;
  std::string name;
  QemuRun qemu;
  Cell cells[kScenarioCount];
  std::vector<TrafficRun> traffic_board, traffic_qemu;
  std::vector<double> traffic_ratios;
  std::string traffic_error;
};

struct Compute {
  std::string path;
  uint32_t end_address = 0;
  std::string expected;  // the checksum line
  std::vector<ComputeRun> board, bare, bare_callbacks, qemu;
  std::vector<double> vs_bare, vs_bare_callbacks, vs_qemu;  // per round
  // The board's time over the faster bare runner's, per round: the ceiling.
  std::vector<double> vs_ceiling;
  std::string error;
};

bool isDark(const Scenario& s) { return s.half_period_ms == 0; }

// Virtual board / QEMU in one round: ticks per second blinking, passes per
// second dark (the same pass on both, so the ratio of instruction rates).
double ratio(const Sample& ours, const Sample& theirs) {
  return ours.work_per_s / theirs.work_per_s;
}

// Instructions per main-loop pass: QEMU's calibrations of this image.
double instructionsPerPass(const Image& image) {
  std::vector<double> v;
  for (const Cell& cell : image.cells) {
    for (const Sample& s : cell.qemu) {
      if (s.instructions_per_pass > 0) v.push_back(s.instructions_per_pass);
    }
  }
  return median(v);
}

void printBoardTable(const std::vector<Image>& images) {
  std::printf("The virtual board, in %llu ms slices as huectl-sim runs:\n",
              static_cast<unsigned long long>(kBoardSliceNs / 1'000'000));
  std::printf("%-12s %-22s %-9s %12s %9s %22s\n", "image", "scenario", "loops", "x real time",
              "MIPS", "LED half-period (n)");
  for (const Image& image : images) {
    for (size_t s = 0; s < kScenarioCount; ++s) {
      const Cell& cell = image.cells[s];
      for (const bool exact : {false, true}) {
        const std::vector<Sample>& samples = exact ? cell.exact : cell.board;
        if (exact && !kScenarios[s].exact_too) continue;
        const char* mode = exact ? "--exact" : "skipped";
        if (samples.empty()) {
          std::printf("%-12s %-22s %-9s %s\n", image.name.c_str(), kScenarios[s].name, mode,
                      cell.error.empty() ? "not measured" : cell.error.c_str());
          continue;
        }
        char half[64] = "-";
        if (!isDark(kScenarios[s])) {
          std::snprintf(half, sizeof half, "%.3f ms (%d)",
                        median(values(samples, &Sample::half_period_ns)) / 1e6,
                        samples.front().half_periods);
        }
        std::printf("%-12s %-22s %-9s %11.1fx %9.1f %22s\n", image.name.c_str(), kScenarios[s].name,
                    mode, median(values(samples, &Sample::x_real)),
                    median(values(samples, &Sample::mips)), half);
      }
    }
  }
}

void printTickTable(const std::vector<Image>& images) {
  std::printf("\n%-12s %16s %16s %16s %11s\n", "delayMs tick", "measured", "H1000 / 1000",
              "1 ms at 16 MHz", "difference");
  uint32_t clock_hz = 0;
  for (const Image& image : images) {
    const Cell& c15 = image.cells[kBlink15];
    const Cell& c1000 = image.cells[kBlink1000];
    if (c15.board.empty() || c1000.board.empty()) continue;
    clock_hz = c15.board.front().clock_hz;
    const double hz = clock_hz;
    const double h15 = median(values(c15.board, &Sample::half_period_ns)) * hz / 1e9;
    const double h1000 = median(values(c1000.board, &Sample::half_period_ns)) * hz / 1e9;
    const double tick = (h1000 - h15) / (1000 - 15);
    std::printf("%-12s %9.0f cycles %9.0f cycles %9d cycles %+10.2f%%\n", image.name.c_str(), tick,
                h1000 / 1000, 16000, (tick / 16000.0 - 1) * 100);
  }
  std::printf(
      "measured = (H1000 - H15) / 985, the LED half-periods at 1000 and 15 ms in cycles of the "
      "%u Hz clock;\nH1000 / 1000 includes the blink cycle's own overhead.\n",
      clock_hz);
}

// The lowest ratio of a kind of goal over every image and scenario it takes.
struct Lowest {
  double value = 1e300;
  bool all = true;  // every one measured
  void add(const std::vector<double>& ratios) {
    if (ratios.empty()) {
      all = false;
      return;
    }
    value = std::min(value, median(ratios));
  }
};

struct Lowests {
  Lowest blink, dark, exact_blink, exact_dark, traffic;
};

void printComparison(const std::vector<Image>& images, const std::string& command,
                     const std::string& version, int rounds, Lowests& lowest) {
  std::printf(
      "\nSide by side with QEMU, free-running, medians of %d alternating rounds: %s\n(%s)\n",
      rounds, command.c_str(), version.c_str());
  std::printf("%-12s %-22s %-9s %22s %22s %20s %16s %16s\n", "image", "scenario", "work",
              "huectl-sim", "huectl-sim --exact", "QEMU", "ratio (range)", "--exact ratio");
  std::string units, costs;
  for (const Image& image : images) {
    const double per_pass = instructionsPerPass(image);
    const std::vector<double>& cost = image.cells[kBlink15].counter_cost;
    if (!cost.empty()) {
      char text[96];
      std::snprintf(text, sizeof text, "%s %+.1f%%", costs.empty() ? "" : ",",
                    (median(cost) - 1) * 100);
      costs += " " + image.name + text;
    }
    for (size_t s = 0; s < kScenarioCount; ++s) {
      const Scenario& scenario = kScenarios[s];
      const Cell& cell = image.cells[s];
      const bool dark = isDark(scenario);
      (dark ? lowest.dark : lowest.blink).add(cell.ratios);
      if (scenario.exact_too)
        (dark ? lowest.exact_dark : lowest.exact_blink).add(cell.exact_ratios);
      if (cell.ratios.empty() || (dark && per_pass == 0)) {
        std::printf("%-12s %-22s %s\n", image.name.c_str(), scenario.name,
                    cell.error.empty() ? "not measured" : cell.error.c_str());
        continue;
      }
      // The real board's rate of this work: the virtual board's per virtual second.
      double real = 0;
      if (dark) {
        real = median(values(image.cells[kDarkAfterReset].board,
                             &Sample::instructions_per_virtual_s)) /
               per_pass;
      } else {
        real =
            scenario.half_period_ms / (median(values(cell.board, &Sample::half_period_ns)) / 1e9);
      }
      const double divisor = dark ? per_pass : 1;
      auto rate = [&](const std::vector<Sample>& samples) -> std::string {
        if (samples.empty()) return "-";
        const double r = median(values(samples, &Sample::work_per_s)) / divisor;
        return grouped(r) + " (" + times(r / real) + ")";
      };
      std::printf("%-12s %-22s %-9s %22s %22s %20s %16s %16s\n", image.name.c_str(), scenario.name,
                  dark ? "passes/s" : "ticks/s", rate(cell.board).c_str(), rate(cell.exact).c_str(),
                  rate(cell.qemu).c_str(), ratioText(cell.ratios).c_str(),
                  ratioText(cell.exact_ratios).c_str());
      if (s == kBlink15 || s == kDarkAfterReset) {
        units += (s == kBlink15 ? "\n  " + image.name + ": " : ", ") + grouped(real) +
                 (dark ? " passes/s" : " ticks/s");
      }
    }
    if (per_pass > 0) {
      char text[64];
      std::snprintf(text, sizeof text, ", a pass %.2f instructions", per_pass);
      units += text;
    }
  }
  std::printf(
      "1x is the real board, the virtual board's rate per virtual second:%s\n"
      "Dark, QEMU's passes are its instructions (counted by the plugin) over the instructions\n"
      "of a pass (its LED stores over a counted stretch). What the counter costs QEMU, from its\n"
      "ticks/s at blink 15 ms without and with it:%s.\n",
      units.c_str(), costs.empty() ? " not measured" : costs.c_str());
}

void printCompute(const Compute& c, bool with_qemu) {
  std::printf(
      "\nThe compute image, %s: %u rounds of CRC-32, insertion sort, matrix product and a\n"
      "parser, from reset to \"%s\"; medians of %zu rounds, each the fastest of %d runs:\n",
      std::filesystem::path(c.path).filename().c_str(), huectl::bench::compute::kRounds,
      c.expected.substr(0, c.expected.size() - 2).c_str(), c.board.size(), kComputeTries);
  if (!c.error.empty()) std::printf("  %s\n", c.error.c_str());
  if (c.board.empty() || c.bare.empty()) return;
  const double board_s = median(values(c.board, &ComputeRun::wall_s));
  const double bare_s = median(values(c.bare, &ComputeRun::wall_s));
  const ComputeRun& b = c.board.front();
  const double mips = static_cast<double>(b.instructions) / 1e6;
  std::printf("  %-34s %10s %8s %24s\n", "runner", "wall time", "MIPS", "board's time / its time");
  std::printf("  %-34s %8.3f s %8.1f %24s\n", "huectl-sim (the virtual board)", board_s,
              mips / board_s, "1");
  std::printf("  %-34s %8.3f s %8.1f %24s\n", "bare unicorn (plain memory, 1 hook)", bare_s,
              static_cast<double>(c.bare.front().instructions) / 1e6 / bare_s,
              ratioText(c.vs_bare).c_str());
  if (!c.bare_callbacks.empty()) {
    const double s = median(values(c.bare_callbacks, &ComputeRun::wall_s));
    std::printf("  %-34s %8.3f s %8.1f %24s\n", "bare unicorn, SRAM by callbacks", s,
                static_cast<double>(c.bare_callbacks.front().instructions) / 1e6 / s,
                ratioText(c.vs_bare_callbacks).c_str());
  }
  if (with_qemu && !c.qemu.empty()) {
    const double qemu_s = median(values(c.qemu, &ComputeRun::wall_s));
    std::printf("  %-34s %8.3f s %8s %24s\n", "QEMU", qemu_s, "-", ratioText(c.vs_qemu).c_str());
  } else if (!with_qemu) {
    std::printf("  %-34s no QEMU\n", "QEMU");
  }
  std::printf(
      "  (unicorn 2.0.1 sends each store to plain memory through its check for code written\n"
      "  over, which allocates; the board maps SRAM as a device, which the last runner weighs)\n");
  std::printf("  the board: %s instructions (bare unicorn: %s), %s cycles, %s skipped\n",
              grouped(static_cast<double>(b.instructions)).c_str(),
              grouped(static_cast<double>(c.bare.front().instructions)).c_str(),
              grouped(static_cast<double>(b.cycles)).c_str(),
              grouped(static_cast<double>(b.skipped)).c_str());
}

void printTraffic(const std::vector<Image>& images, const Traffic& traffic, bool with_qemu,
                  Lowests& lowest) {
  std::printf(
      "\nSteady serial traffic: %zu commands (%zu bytes, blink rates: the LED stays dark), one\n"
      "byte every %.1f us (87%% of 115200 baud), every echo checked, the board's the fastest of\n"
      "three runs a round; QEMU gets them one every %.1f us of wall time, its own time:\n",
      traffic.commands, traffic.input.size(), static_cast<double>(traffic.pace_ns) / 1e3,
      static_cast<double>(traffic.pace_ns) / 1e3);
  std::printf("  %-12s %28s %14s %16s\n", "image", "huectl-sim (x real time)", "QEMU",
              "ratio (range)");
  for (const Image& image : images) {
    if (with_qemu) lowest.traffic.add(image.traffic_ratios);
    if (image.traffic_board.empty()) {
      std::printf("  %-12s %s\n", image.name.c_str(), image.traffic_error.c_str());
      continue;
    }
    const double wall = median(values(image.traffic_board, &TrafficRun::wall_s));
    const double virt = median(values(image.traffic_board, &TrafficRun::virtual_s));
    char ours[64], theirs[32] = "no QEMU";
    std::snprintf(ours, sizeof ours, "%.3f s (%s)", wall, times(virt / wall).c_str());
    if (with_qemu) std::snprintf(theirs, sizeof theirs, "-");
    if (!image.traffic_qemu.empty()) {
      std::snprintf(theirs, sizeof theirs, "%.3f s",
                    median(values(image.traffic_qemu, &TrafficRun::wall_s)));
    }
    std::printf("  %-12s %28s %14s %16s%s%s\n", image.name.c_str(), ours, theirs,
                ratioText(image.traffic_ratios).c_str(), image.traffic_error.empty() ? "" : "  ",
                image.traffic_error.c_str());
  }
}

struct EchoFigures {
  bool ok = false;
  std::string error;
  double median_s = 0, p99_s = 0;
  size_t samples = 0;
};

EchoFigures echoFigures(const EchoRun& run) {
  EchoFigures f;
  f.ok = run.ok;
  f.error = run.error;
  f.median_s = median(run.latencies_s);
  f.p99_s = percentile(run.latencies_s, 0.99);
  f.samples = run.latencies_s.size();
  return f;
}

void printEcho(const std::string& image, const EchoFigures& board,
               const std::optional<EchoFigures>& qemu) {
  std::printf(
      "\nLive echo through a pty, %s: a key written, its echo read back, at gaps of 1-3 ms:\n",
      image.c_str());
  auto line = [](const char* who, const EchoFigures& f) {
    if (!f.ok) {
      std::printf("  %-32s %s\n", who, f.error.c_str());
      return;
    }
    std::printf("  %-32s median %s, p99 %s (%zu keys)\n", who, ms(f.median_s).c_str(),
                ms(f.p99_s).c_str(), f.samples);
  };
  line("huectl-sim --serial pty", board);
  if (qemu) {
    line("QEMU -serial pty", *qemu);
  } else {
    std::printf("  %-32s no QEMU\n", "QEMU -serial pty");
  }
}

struct SoakResult {
  std::string image;
  double wall_s = 0;
  bool passed = false;
  std::string failure;
};

struct Goal {
  std::string what;
  std::string figure;
  std::string verdict;
};

void printGoals(const std::vector<Goal>& goals) {
  std::printf("\nGoals, from this run (printed, not checked)\n");
  std::printf("  %-64s %-34s %s\n", "goal", "figure", "verdict");
  for (const Goal& g : goals) {
    std::printf("  %-64s %-34s %s\n", g.what.c_str(), g.figure.c_str(), g.verdict.c_str());
  }
}

const char* verdict(bool measured, bool met) {
  return !measured ? "not measured" : met ? "met" : "missed";
}

std::string lowestFigure(const Lowest& l, bool with_qemu) {
  if (!with_qemu) return "no QEMU";
  if (!l.all) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "lowest ratio %.3g", l.value);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "huectl-bench: speed of the virtual board beside QEMU and bare unicorn, and the "
      "delayMs tick",
      "huectl-bench"};
  std::vector<std::string> paths;
  double seconds = 1.0;
  int rounds = 5;
  int echo_samples = 400;
  std::string soak_text = "1h";
  bool no_qemu = false;
  std::string qemu_binary;
  std::string compute_path = HUECTL_BENCH_COMPUTE_IMAGE;
  app.add_option(
      "IMAGE", paths,
      "Firmware images (default: huectl.elf and huectl_plus.elf in the firmware folder)");
  app.add_option("--seconds", seconds, "Wall seconds per scenario and side in a round")
      ->check(CLI::Range(0.05, 600.0))
      ->capture_default_str();
  app.add_option("--rounds", rounds, "Rounds")->check(CLI::Range(1, 100))->capture_default_str();
  app.add_option("--echo-samples", echo_samples, "Keys for the live echo, on each side")
      ->check(CLI::Range(10, 100000))
      ->capture_default_str();
  app.add_option(
         "--soak", soak_text,
         "Virtual time of the soak per image; a shorter one is scaled to one hour (0: no soak)")
      ->capture_default_str();
  app.add_option("--compute", compute_path, "The compute image")->capture_default_str();
  app.add_flag("--no-qemu", no_qemu, "Leave out the comparison with QEMU");
  app.add_option("--qemu", qemu_binary, "qemu-system-arm to compare with (default: on PATH)");
  CLI11_PARSE(app, argc, argv);
  if (paths.empty()) {
    for (const char* name : {"huectl.elf", "huectl_plus.elf"}) {
      paths.push_back((std::filesystem::path(HUECTL_FIRMWARE_DIR_DEFAULT) / name).string());
    }
  }
  uint64_t soak_ns = 0;
  try {
    soak_ns = huectl::timeline::parseDuration(soak_text);
  } catch (const huectl::timeline::ParseError& e) {
    std::fprintf(stderr, "--soak: %s\n", e.what());
    return 2;
  }

#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
  std::printf("note: not an optimised build; for figures use the release preset (make bench)\n\n");
#endif
  int status = 0;
  std::vector<Image> images;
  for (const std::string& path : paths) {
    Image image;
    image.path = path;
    image.name = std::filesystem::path(path).stem().string();
    std::string error;
    const std::unique_ptr<Board> board = Board::load(path, Board::Options{}, &error);
    if (!board) {
      std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), error.c_str());
      return 1;
    }
    image.qemu.image = path;
    image.qemu.blink_delay_address = board->symbolAddress("Blink_Delay").value_or(0);
    image.qemu.color_address = board->symbolAddress("Color").value_or(0);
    image.qemu.counter_plugin = HUECTL_BENCH_QEMU_COUNTER;
    images.push_back(std::move(image));
  }

  Compute compute;
  compute.path = compute_path;
  try {
    const huectl::elf::ElfImage elf(compute_path);
    const std::optional<huectl::elf::Symbol> done = elf.symbol("computeDone");
    if (!done) throw std::runtime_error("it has no computeDone");
    compute.end_address = static_cast<uint32_t>(done->value) & ~1u;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot read the compute image %s: %s\n", compute_path.c_str(), e.what());
    return 1;
  }
  {
    auto work = std::make_unique<huectl::bench::compute::Work>();
    char line[64];
    std::snprintf(line, sizeof line, "checksum 0x%08x\r\n",
                  huectl::bench::compute::run(*work, huectl::bench::compute::kRounds));
    compute.expected = line;
  }
  const Traffic traffic = steadyTraffic();

  std::optional<std::string> qemu;
  if (!no_qemu) qemu = qemu_binary.empty() ? QemuPeer::findOnPath("qemu-system-arm") : qemu_binary;
  std::string version, command;
  if (qemu) {
    version = QemuPeer::version(*qemu);
    QemuPeer::Options options;
    options.binary = *qemu;
    options.image = "IMAGE.elf";
    command = QemuPeer::describe(options);
  }

  for (int round = 0; round < rounds; ++round) {
    std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
    const bool ours_first = round % 2 == 0;
    // Runs the two sides in this round's order.
    auto both = [&](const auto& ours, const auto& theirs) {
      if (ours_first) {
        ours();
        if (qemu) theirs();
      } else {
        if (qemu) theirs();
        ours();
      }
    };
    for (Image& image : images) {
      image.qemu.binary = qemu.value_or("");
      for (size_t s = 0; s < kScenarioCount; ++s) {
        const Scenario& scenario = kScenarios[s];
        Cell& cell = image.cells[s];
        std::optional<Sample> ours, exact, theirs, counted;
        auto measure_ours = [&] {
          ours = measureBoard(image.path, scenario, seconds, false);
          if (scenario.exact_too) exact = measureBoard(image.path, scenario, seconds, true);
        };
        auto measure_theirs = [&] {
          if (scenario.keys) {
            // A keystroke per 100 ms of the virtual board's time, dark.
            const std::vector<double> rates =
                values(image.cells[kDarkAfterReset].board, &Sample::instructions_per_virtual_s);
            image.qemu.instructions_per_key = rates.empty() ? 0 : rates.back() * 0.1;
          }
          theirs = measureQemu(image.qemu, scenario, seconds);
          if (s == kBlink15) counted = measureQemu(image.qemu, scenario, seconds, true);
        };
        both(measure_ours, measure_theirs);
        for (const auto& [sample, side] :
             {std::pair{&ours, ""}, std::pair{&exact, "--exact: "}, std::pair{&theirs, "QEMU: "}}) {
          if (*sample && !(*sample)->ok) {
            status = 1;
            note(cell.error, false, (*sample)->error, side);
          }
        }
        const bool q = theirs && theirs->ok;
        if (ours && ours->ok) {
          cell.board.push_back(*ours);
          if (q) cell.ratios.push_back(ratio(*ours, *theirs));
        }
        if (exact && exact->ok) {
          cell.exact.push_back(*exact);
          if (q) cell.exact_ratios.push_back(ratio(*exact, *theirs));
        }
        if (q) cell.qemu.push_back(*theirs);
        if (q && counted && counted->ok) {
          cell.counter_cost.push_back(theirs->work_per_s / counted->work_per_s);
        }
      }
    }

    // The compute image: each side kComputeTries times, interleaved, and the
    // fastest of each, so that a stall of the shared machine in one run does
    // not stand for the side; all on the one CPU this thread is on (QEMU
    // inherits it), so that the sides share its speed, which on a virtual
    // machine can differ from CPU to CPU by half.
    {
      const PinnedToThisCpu pinned;
      std::optional<ComputeRun> board, bare, bare_callbacks, theirs;
      auto keep_faster = [](std::optional<ComputeRun>& best, ComputeRun run) {
        if (!best || !run.ok || (best->ok && run.wall_s < best->wall_s)) best = std::move(run);
      };
      for (int attempt = 0; attempt < kComputeTries; ++attempt) {
        both(
            [&] {
              keep_faster(board, computeOnBoard(compute.path));
              keep_faster(bare, computeOnBare(compute.path, compute.end_address, false));
              keep_faster(bare_callbacks, computeOnBare(compute.path, compute.end_address, true));
            },
            [&] { keep_faster(theirs, computeOnQemu(*qemu, compute.path)); });
      }
      auto check = [&](std::optional<ComputeRun>& run, const char* side) {
        if (run && run->ok && run->serial != compute.expected) {
          run->ok = false;
          run->error = "printed \"" + run->serial + "\", not the checksum";
        }
        if (run && !run->ok) {
          status = 1;
          note(compute.error, false, run->error, side);
        }
        return run && run->ok;
      };
      const bool b = check(board, "the board: "), u = check(bare, "bare unicorn: "),
                 c = check(bare_callbacks, "bare unicorn, SRAM by callbacks: "),
                 q = check(theirs, "QEMU: ");
      if (b) compute.board.push_back(*board);
      if (u) compute.bare.push_back(*bare);
      if (c) compute.bare_callbacks.push_back(*bare_callbacks);
      if (q) compute.qemu.push_back(*theirs);
      if (b && u) compute.vs_bare.push_back(board->wall_s / bare->wall_s);
      if (b && c) compute.vs_bare_callbacks.push_back(board->wall_s / bare_callbacks->wall_s);
      if (b && u && c) {
        compute.vs_ceiling.push_back(board->wall_s /
                                     std::min(bare->wall_s, bare_callbacks->wall_s));
      }
      if (b && q) compute.vs_qemu.push_back(board->wall_s / theirs->wall_s);
    }

    // Steady serial traffic: the board's fastest of kComputeTries runs (QEMU's
    // time is the line's own, whatever the machine does).
    for (Image& image : images) {
      std::optional<TrafficRun> ours, theirs;
      both(
          [&] {
            for (int attempt = 0; attempt < kComputeTries; ++attempt) {
              TrafficRun run = trafficOnBoard(image.path, traffic);
              if (!ours || !run.ok || (ours->ok && run.wall_s < ours->wall_s)) ours = run;
            }
          },
          [&] { theirs = trafficOnQemu(*qemu, image.path, traffic); });
      if (ours && !ours->ok) note(image.traffic_error, false, ours->error, "");
      if (theirs && !theirs->ok) note(image.traffic_error, false, theirs->error, "");
      if ((ours && !ours->ok) || (theirs && !theirs->ok)) status = 1;
      if (ours && ours->ok) image.traffic_board.push_back(*ours);
      if (theirs && theirs->ok) image.traffic_qemu.push_back(*theirs);
      if (ours && ours->ok && theirs && theirs->ok) {
        image.traffic_ratios.push_back(theirs->wall_s / ours->wall_s);
      }
    }
  }

  // Live echo, once a side: a distribution of many keys rather than rounds.
  std::fprintf(stderr, "live echo\n");
  const EchoFigures echo_board =
      echoFigures(echoOnBoard(HUECTL_BENCH_SIM_BINARY, images.front().path, echo_samples));
  std::optional<EchoFigures> echo_qemu;
  if (qemu) echo_qemu = echoFigures(echoOnQemu(*qemu, images.front().path, echo_samples));
  if (!echo_board.ok || (echo_qemu && !echo_qemu->ok)) status = 1;

  printBoardTable(images);
  printTickTable(images);
  Lowests lowest;
  if (qemu) {
    printComparison(images, command, version, rounds, lowest);
  } else {
    std::printf("\nQEMU comparison skipped: %s\n",
                no_qemu ? "--no-qemu" : "no qemu-system-arm on the PATH (make bench installs it)");
  }
  printCompute(compute, qemu.has_value());
  printTraffic(images, traffic, qemu.has_value(), lowest);
  printEcho(images.front().name, echo_board, echo_qemu);

  std::vector<SoakResult> soaks;
  if (soak_ns > 0) {
    constexpr uint64_t kHourNs = 3'600'000'000'000;
    std::printf("\nSoak, %s of virtual time per image, seed 1%s:\n",
                huectl::timeline::formatDuration(soak_ns).c_str(),
                soak_ns == kHourNs ? "" : ", its wall time scaled to one hour");
    for (const Image& image : images) {
      huectl::soak::SoakOptions options;
      options.image = image.path;
      options.duration_ns = soak_ns;
      options.seed = 1;
      const auto started = std::chrono::steady_clock::now();
      const huectl::soak::SoakFigures figures = huectl::soak::runSoak(options);
      SoakResult result;
      result.image = image.name;
      result.wall_s =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() *
          3600e9 / static_cast<double>(soak_ns);
      result.passed = figures.passed();
      if (!result.passed) {
        result.failure = figures.failures.front();
        status = 1;
      }
      std::printf("%-12s 1 h in %.1f s of wall time, %s%s\n", image.name.c_str(), result.wall_s,
                  result.passed ? "passed" : "failed: ", result.failure.c_str());
      soaks.push_back(result);
    }
  }

  // The goals.
  const bool q = qemu.has_value();
  std::vector<Goal> goals;
  char figure[96];
  {
    const bool measured = !compute.vs_ceiling.empty();
    std::snprintf(figure, sizeof figure, "%s of bare unicorn's time",
                  times(median(compute.vs_ceiling)).c_str());
    goals.push_back({"compute: the board within 1.15x of bare unicorn's best",
                     measured ? figure : "-",
                     verdict(measured, median(compute.vs_ceiling) <= kComputeGoal)});
  }
  goals.push_back(
      {"--exact, blinking: >= 0.1x QEMU's ticks/s, both images",
       lowestFigure(lowest.exact_blink, q),
       verdict(q && lowest.exact_blink.all, lowest.exact_blink.value >= kExactBlinkGoal)});
  goals.push_back({"--exact, dark: >= 0.5x QEMU's passes/s, both images",
                   lowestFigure(lowest.exact_dark, q),
                   verdict(q && lowest.exact_dark.all, lowest.exact_dark.value >= kExactDarkGoal)});
  goals.push_back({"skipping, blinking 15 ms and 1000 ms: >= 10x QEMU, both images",
                   lowestFigure(lowest.blink, q),
                   verdict(q && lowest.blink.all, lowest.blink.value >= kSkipGoal)});
  goals.push_back({"skipping, dark and dark with keys: >= 10x QEMU, both images",
                   lowestFigure(lowest.dark, q),
                   verdict(q && lowest.dark.all, lowest.dark.value >= kSkipGoal)});
  goals.push_back({"steady serial traffic, 87% of the line: >= 3x QEMU, both images",
                   lowestFigure(lowest.traffic, q),
                   verdict(q && lowest.traffic.all, lowest.traffic.value >= kTrafficGoal)});
  auto echo_figure = [&](double EchoFigures::*field) -> std::string {
    if (!echo_board.ok) return "-";
    std::string text = ms(echo_board.*field);
    if (echo_qemu && echo_qemu->ok) text += " (QEMU " + ms((*echo_qemu).*field) + ")";
    if (!echo_qemu) text += " (no QEMU)";
    return text;
  };
  goals.push_back({"live echo through the pty: median <= 0.3 ms",
                   echo_figure(&EchoFigures::median_s),
                   verdict(echo_board.ok, echo_board.median_s <= kEchoMedianGoalS)});
  goals.push_back({"live echo through the pty: p99 <= 1 ms", echo_figure(&EchoFigures::p99_s),
                   verdict(echo_board.ok, echo_board.p99_s <= kEchoP99GoalS)});
  double slowest = 0;
  bool soaked = !soaks.empty();
  for (const SoakResult& s : soaks) {
    slowest = std::max(slowest, s.wall_s);
    soaked = soaked && s.passed;
  }
  std::snprintf(figure, sizeof figure, "slowest %.1f s", slowest);
  goals.push_back({"huectl-soak --duration 1h: under 2 min of wall time, each image",
                   soaked ? figure : "-", verdict(soaked, slowest < kSoakGoalS)});
  printGoals(goals);
  return status;
}
