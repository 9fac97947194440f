// huectl-soak: soaks a firmware image on the virtual board with seeded random
// input for a given virtual time and prints its figures.
//
//   huectl-soak --image build/firmware/huectl.elf --duration 1h --seed 7
//
// Exit status, as huectl-sim's: 0 when the soak passed, 1 when the board
// faulted or a check failed, 2 for bad arguments or an image it cannot use.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>

#include "huectl/soak/probe.h"
#include "huectl/soak/soak.h"
#include "huectl/timeline/duration.h"
#include "huectl/timeline/error.h"
#include "huectl/timeline/names.h"
#include "huectl/timeline/seed.h"

namespace {

// A duration option's value; prints the one-line reason and gives nothing
// when it does not parse.
std::optional<uint64_t> durationOption(const char* option, const std::string& text) {
  try {
    return huectl::timeline::parseDuration(text);
  } catch (const huectl::timeline::ParseError& e) {
    std::fprintf(stderr, "huectl-soak: %s: %s\n", option, e.what());
    return std::nullopt;
  }
}

constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Seeds as every tool reads them (timeline::parseSeed).
const CLI::Validator kSeed(
    [](std::string& text) -> std::string {
      try {
        huectl::timeline::parseSeed(text);
        return "";
      } catch (const huectl::timeline::ParseError& e) {
        return e.what();
      }
    },
    "N");

}  // namespace

int main(int argc, char** argv) {
  using namespace huectl::soak;
  using huectl::timeline::formatDuration;
  CLI::App app{"Soak a huectl firmware image on the virtual board with random input."};
  app.footer(
      "Exit status: 0 passed, 1 a fault or a failed check, 2 bad arguments or an unusable image.");
  SoakOptions options;
  std::string duration = "10s";
  bool progress = false;
  std::string trace_from;
  app.add_option("--image", options.image, "firmware ELF image")
      ->required()
      ->check(CLI::ExistingFile);
  app.add_option("--duration", duration, "virtual time to soak, e.g. 30s, 10min, 1h, 1h30min")
      ->capture_default_str();
  app.add_option("--seed", options.seed, "seed of the input and of the power-on RAM")
      ->check(kSeed)
      ->capture_default_str();
  app.add_flag("--progress", progress, "print the virtual time soaked every virtual minute");
  app.add_flag("--exact", options.exact,
               "run every instruction: no fast-forward of loops (the same figures, slower)");
  app.add_option("--trace-from", trace_from,
                 "print the board's events from this virtual time on, e.g. 25.5s");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    std::string what = e.what();
    std::replace(what.begin(), what.end(), '\n', ' ');
    std::fprintf(stderr, "huectl-soak: %s (see --help)\n", what.c_str());
    return kExitUsage;
  }

  const std::optional<uint64_t> ns = durationOption("--duration", duration);
  if (!ns) return kExitUsage;
  if (*ns == 0) {
    std::fprintf(stderr, "huectl-soak: --duration: must be longer than 0\n");
    return kExitUsage;
  }
  options.duration_ns = *ns;
  if (!trace_from.empty()) {
    const std::optional<uint64_t> from = durationOption("--trace-from", trace_from);
    if (!from) return kExitUsage;
    options.on_event = [from = *from](const huectl::sim::Event& e) {
      if (e.time_ns < from) return;
      std::printf("%16s %-8s 0x%02x %s%s\n", huectl::timeline::formatSeconds(e.time_ns).c_str(),
                  huectl::timeline::eventKindName(e.kind), e.value,
                  e.kind == huectl::sim::Event::Kind::Button
                      ? (std::string(huectl::timeline::buttonName(e.button)) + " ").c_str()
                      : "",
                  e.text.c_str());
    };
  }
  {  // an image the soak cannot use is a bad file, not a failed soak
    std::string error;
    const auto board = huectl::sim::Board::load(options.image, {}, &error);
    std::optional<Probe> probe;
    if (board) probe = Probe::attach(*board, &error);
    if (!probe) {
      std::fprintf(stderr, "huectl-soak: cannot use %s: %s\n", options.image.c_str(),
                   error.c_str());
      return kExitUsage;
    }
  }
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&started] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  if (progress) {
    options.progress = [&](uint64_t now_ns) {
      if (now_ns / 1'000'000'000 % 60 == 0) {
        std::fprintf(stderr, "soaked %s (%.0f s of real time)\n", formatDuration(now_ns).c_str(),
                     elapsed());
      }
    };
  }

  const SoakFigures f = runSoak(options);
  std::printf("image:                  %s\n", options.image.c_str());
  std::printf("seed:                   %llu\n", static_cast<unsigned long long>(options.seed));
  std::printf("virtual time soaked:    %s\n", formatDuration(f.virtual_ns).c_str());
  std::printf("bytes sent:             %llu\n", static_cast<unsigned long long>(f.bytes_sent));
  std::printf("bytes lost to overrun:  %llu\n", static_cast<unsigned long long>(f.bytes_lost));
  std::printf("bytes with rx errors:   %llu\n", static_cast<unsigned long long>(f.rx_errors));
  std::printf("bytes received:         %llu\n", static_cast<unsigned long long>(f.bytes_received));
  std::printf("button events:          %llu\n", static_cast<unsigned long long>(f.button_events));
  std::printf("bursts:                 %llu\n", static_cast<unsigned long long>(f.bursts));
  std::printf("console checks passed:  %llu\n", static_cast<unsigned long long>(f.console_checks));
  if (f.restarts + f.resumes > 0) {
    std::printf("left stopped / paused:  %llu / %llu\n",
                static_cast<unsigned long long>(f.restarts),
                static_cast<unsigned long long>(f.resumes));
  }
  std::printf("maximum stack use:      %u of %u bytes\n", f.max_stack_bytes, Probe::kStackBytes);
  std::printf("faults:                 %llu\n", static_cast<unsigned long long>(f.faults));
  std::printf("instructions:           %llu\n", static_cast<unsigned long long>(f.instructions));
  std::printf("real time:              %.1f s\n", elapsed());
  for (const std::string& failure : f.failures) std::printf("FAILED: %s\n", failure.c_str());
  std::printf("%s\n", f.passed() ? "PASSED" : "FAILED");
  return f.passed() ? kExitPassed : kExitFailed;
}
