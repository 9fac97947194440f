// huectl-bench: how fast the virtual board runs the firmware, side by side
// with QEMU on the same images, and how long one delayMs tick is in the
// virtual board's cycles.
//
//   huectl-bench [IMAGE.elf ...] [--seconds S] [--rounds N] [--soak D] [--no-qemu]
//
// For each image, four scenarios: blinking red at 15 ms ("blink32") and at
// 1000 ms (the start rate), counted in delayMs ticks; dark after reset and dark
// with a keystroke every 100 ms of the board's time, counted in main-loop
// passes. Each round measures every scenario for S wall seconds on the virtual
// board and on QEMU one after the other (alternating which goes first); the
// figures are the medians of the rounds, the ratios the medians of each
// round's ratio. The unit is the real board: 1x real time.
//
// The tick is measured from the LED's half-periods at both rates:
// (H1000 - H15) / 985 cycles, free of the blink cycle's own overhead, beside
// 16,000 cycles = 1 ms at 16 MHz. A soak of one hour of virtual time per image
// (or a shorter one, its wall time scaled) gives the soak figure.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "huectl/sim/board.h"
#include "huectl/soak/soak.h"
#include "huectl/timeline/duration.h"
#include "qemu_peer.h"
#include "scenario.h"

namespace {

using namespace huectl::bench;
using huectl::sim::Board;

constexpr size_t kScenarioCount = std::size(kScenarios);
constexpr double kGoalRatio = 10;
constexpr double kSoakGoalS = 120;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// 1234567.8 -> "1,234,568".
std::string grouped(double value) {
  std::string digits = std::to_string(static_cast<long long>(value + 0.5));
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

std::string times(double x) {
  char text[32];
  std::snprintf(text, sizeof text, x < 10 ? "%.2fx" : x < 100 ? "%.1fx" : "%.0fx", x);
  return text;
}

struct Cell {
  std::vector<Sample> board, qemu;
  std::vector<double> ratios;  // virtual board / QEMU, per round
  std::string error;           // the first failure

  std::vector<double> boardValues(double Sample::*field) const {
    std::vector<double> v;
    for (const Sample& s : board) v.push_back(s.*field);
    return v;
  }
  std::vector<double> qemuValues(double Sample::*field) const {
    std::vector<double> v;
    for (const Sample& s : qemu) v.push_back(s.*field);
    return v;
  }
};

struct Image {
  std::string path;
  std::string name;
  QemuRun qemu;
  Cell cells[kScenarioCount];
};

bool isDark(const Scenario& s) { return s.half_period_ms == 0; }

// QEMU's passes per wall second, dark: the faster of its two counts.
double icountPasses(const Sample& s) { return s.work_per_s / s.instructions_per_pass; }
double qemuPasses(const Sample& s) { return std::max(icountPasses(s), s.traced_passes_per_s); }

// Virtual board / QEMU in one round.
double ratio(const Scenario& scenario, const Sample& ours, const Sample& theirs) {
  if (!isDark(scenario)) return ours.work_per_s / theirs.work_per_s;
  return ours.work_per_s / theirs.instructions_per_pass / qemuPasses(theirs);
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
  std::printf("%-12s %-22s %12s %9s %22s\n", "image", "scenario", "x real time", "MIPS",
              "LED half-period (n)");
  for (const Image& image : images) {
    for (size_t s = 0; s < kScenarioCount; ++s) {
      const Cell& cell = image.cells[s];
      if (cell.board.empty()) {
        std::printf("%-12s %-22s %s\n", image.name.c_str(), kScenarios[s].name, cell.error.c_str());
        continue;
      }
      char half[64] = "-";
      if (!isDark(kScenarios[s])) {
        std::snprintf(half, sizeof half, "%.3f ms (%d)",
                      median(cell.boardValues(&Sample::half_period_ns)) / 1e6,
                      cell.board.front().half_periods);
      }
      std::printf("%-12s %-22s %11.1fx %9.1f %22s\n", image.name.c_str(), kScenarios[s].name,
                  median(cell.boardValues(&Sample::x_real)),
                  median(cell.boardValues(&Sample::mips)), half);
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
    const double h15 = median(c15.boardValues(&Sample::half_period_ns)) * hz / 1e9;
    const double h1000 = median(c1000.boardValues(&Sample::half_period_ns)) * hz / 1e9;
    const double tick = (h1000 - h15) / (1000 - 15);
    std::printf("%-12s %9.0f cycles %9.0f cycles %9d cycles %+10.2f%%\n", image.name.c_str(), tick,
                h1000 / 1000, 16000, (tick / 16000.0 - 1) * 100);
  }
  std::printf(
      "measured = (H1000 - H15) / 985, the LED half-periods at 1000 and 15 ms in cycles of the "
      "%u Hz clock;\nH1000 / 1000 includes the blink cycle's own overhead.\n",
      clock_hz);
}

struct Lowest {
  double blink = 1e300, dark = 1e300;
  bool blink_all = true, dark_all = true;  // every image and scenario measured
};

Lowest printComparison(const std::vector<Image>& images, const std::string& command,
                       const std::string& version, int rounds) {
  Lowest lowest;
  std::printf("\nSide by side with QEMU, medians of %d alternating rounds: %s\n(%s)\n", rounds,
              command.c_str(), version.c_str());
  std::printf("%-12s %-22s %-9s %22s %22s %15s\n", "image", "scenario", "work", "huectl-sim",
              "QEMU", "ratio (range)");
  std::string units, qemu_counts;
  for (const Image& image : images) {
    const double per_pass = instructionsPerPass(image);
    for (size_t s = 0; s < kScenarioCount; ++s) {
      const Scenario& scenario = kScenarios[s];
      const Cell& cell = image.cells[s];
      const bool dark = isDark(scenario);
      bool& all = dark ? lowest.dark_all : lowest.blink_all;
      if (cell.ratios.empty() || (dark && per_pass == 0)) {
        std::printf("%-12s %-22s %s\n", image.name.c_str(), scenario.name,
                    cell.error.empty() ? "not measured" : cell.error.c_str());
        all = false;
        continue;
      }
      // The real board's rate of this work: the virtual board's per virtual second.
      double real = 0;
      if (dark) {
        real =
            median(image.cells[kDarkAfterReset].boardValues(&Sample::instructions_per_virtual_s)) /
            per_pass;
      } else {
        real = scenario.half_period_ms / (median(cell.boardValues(&Sample::half_period_ns)) / 1e9);
      }
      const double divisor = dark ? per_pass : 1;
      const double ours = median(cell.boardValues(&Sample::work_per_s)) / divisor;
      std::vector<double> counted, traced, best;
      for (const Sample& q : cell.qemu) {
        counted.push_back(dark ? icountPasses(q) : q.work_per_s);
        traced.push_back(q.traced_passes_per_s);
        best.push_back(dark ? qemuPasses(q) : q.work_per_s);
      }
      const double theirs = median(best);
      const char* how = !dark ? " " : median(counted) >= median(traced) ? "i" : "t";
      if (dark) {
        char text[160];
        std::snprintf(text, sizeof text, "\n  %s, %s: %s passes/s counting, %s tracing",
                      image.name.c_str(), scenario.name, grouped(median(counted)).c_str(),
                      grouped(median(traced)).c_str());
        qemu_counts += text;
      }
      const double ratio = median(cell.ratios);
      const auto [lo, hi] = std::minmax_element(cell.ratios.begin(), cell.ratios.end());
      const std::string ours_text = grouped(ours) + " (" + times(ours / real) + ")";
      const std::string theirs_text = grouped(theirs) + " (" + times(theirs / real) + ")" + how;
      char ratio_text[64];
      std::snprintf(ratio_text, sizeof ratio_text, "%.3g (%.3g-%.3g)", ratio, *lo, *hi);
      std::printf("%-12s %-22s %-9s %22s %22s %15s\n", image.name.c_str(), scenario.name,
                  dark ? "passes/s" : "ticks/s", ours_text.c_str(), theirs_text.c_str(),
                  ratio_text);
      double& low = dark ? lowest.dark : lowest.blink;
      low = std::min(low, ratio);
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
      "Dark, QEMU is counted two ways, each of which slows it down: (i) counting its instructions\n"
      "(-icount shift=0,sleep=off), (t) tracing every pass's LED store, free-running. The table\n"
      "shows the faster; free-running QEMU is faster still, so the ratio is at most as shown.%s\n",
      units.c_str(), qemu_counts.c_str());
  return lowest;
}

struct SoakResult {
  std::string image;
  double wall_s = 0;
  bool passed = false;
  std::string failure;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"huectl-bench: speed of the virtual board beside QEMU, and the delayMs tick",
               "huectl-bench"};
  std::vector<std::string> paths;
  double seconds = 1.0;
  int rounds = 5;
  std::string soak_text = "1h";
  bool no_qemu = false;
  std::string qemu_binary;
  app.add_option(
      "IMAGE", paths,
      "Firmware images (default: huectl.elf and huectl_plus.elf in the firmware folder)");
  app.add_option("--seconds", seconds, "Wall seconds per scenario and side in a round")
      ->check(CLI::Range(0.05, 600.0))
      ->capture_default_str();
  app.add_option("--rounds", rounds, "Rounds")->check(CLI::Range(1, 100))->capture_default_str();
  app.add_option(
         "--soak", soak_text,
         "Virtual time of the soak per image; a shorter one is scaled to one hour (0: no soak)")
      ->capture_default_str();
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
    images.push_back(std::move(image));
  }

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
    for (Image& image : images) {
      image.qemu.binary = qemu.value_or("");
      for (size_t s = 0; s < kScenarioCount; ++s) {
        const Scenario& scenario = kScenarios[s];
        Cell& cell = image.cells[s];
        std::optional<Sample> ours, theirs;
        auto measure_ours = [&] { ours = measureBoard(image.path, scenario, seconds); };
        auto measure_theirs = [&] {
          if (!qemu) return;
          if (scenario.keys) {
            // A keystroke per 100 ms of the virtual board's time, dark.
            const std::vector<double> rates =
                image.cells[kDarkAfterReset].boardValues(&Sample::instructions_per_virtual_s);
            image.qemu.instructions_per_key = rates.empty() ? 0 : rates.back() * 0.1;
          }
          theirs = measureQemu(image.qemu, scenario, seconds);
        };
        if (round % 2 == 0) {
          measure_ours();
          measure_theirs();
        } else {
          measure_theirs();
          measure_ours();
        }
        auto note = [&](const std::optional<Sample>& sample, const char* side) {
          if (!sample || sample->ok) return;
          status = 1;
          if (cell.error.empty()) cell.error = side + sample->error;
        };
        note(ours, "");
        note(theirs, "QEMU: ");
        if (ours && ours->ok) cell.board.push_back(*ours);
        if (theirs && theirs->ok) cell.qemu.push_back(*theirs);
        if (ours && ours->ok && theirs && theirs->ok) {
          cell.ratios.push_back(ratio(scenario, *ours, *theirs));
        }
      }
    }
  }

  printBoardTable(images);
  printTickTable(images);
  Lowest lowest;
  if (qemu) {
    lowest = printComparison(images, command, version, rounds);
  } else {
    std::printf("\nQEMU comparison skipped: %s\n",
                no_qemu ? "--no-qemu" : "no qemu-system-arm on the PATH (make bench installs it)");
  }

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

  std::printf("\nGoals (printed, not checked)\n");
  auto verdict = [](bool measured, bool met) {
    return !measured ? "not measured" : met ? "met" : "not met";
  };
  const bool measured = qemu.has_value();
  char figure[64];
  std::snprintf(figure, sizeof figure, "lowest ratio %.3g", lowest.blink);
  std::printf("  %-62s %-20s %s\n", "blink 15 ms and 1000 ms: >= 10x QEMU's ticks/s, both images",
              measured && lowest.blink_all ? figure : "-",
              verdict(measured && lowest.blink_all, lowest.blink >= kGoalRatio));
  std::snprintf(figure, sizeof figure, "lowest ratio %.3g", lowest.dark);
  std::printf("  %-62s %-20s %s\n", "dark, and dark with keys: >= 10x QEMU's passes/s, both images",
              measured && lowest.dark_all ? figure : "-",
              verdict(measured && lowest.dark_all, lowest.dark >= kGoalRatio));
  double slowest = 0;
  bool soaked = !soaks.empty();
  for (const SoakResult& s : soaks) {
    slowest = std::max(slowest, s.wall_s);
    soaked = soaked && s.passed;
  }
  std::snprintf(figure, sizeof figure, "slowest %.1f s", slowest);
  std::printf("  %-62s %-20s %s\n",
              "huectl-soak --duration 1h: under 2 min of wall time, each image",
              soaked ? figure : "-", verdict(soaked, slowest < kSoakGoalS));
  return status;
}
