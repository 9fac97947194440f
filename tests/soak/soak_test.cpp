// One firmware image on the virtual board: power-on from random RAM, the
// host build and the image agreeing on the same input, and a short soak.
// Built once per image, against that image's host build.
#include "huectl/soak/soak.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "event_stream.h"
#include "huectl/soak/host.h"
#include "huectl/soak/image_run.h"
#include "mutant.h"

namespace huectl::soak {
namespace {

using sim::Button;
using timeline::kMs;
using timeline::Timeline;

const std::string kImage = HUECTL_IMAGE;

// The image's tick, measured once per process.
uint64_t tickNs() {
  static const std::optional<uint64_t> tick = [] {
    std::string error;
    std::optional<uint64_t> t = measureTickNs(kImage, &error);
    EXPECT_TRUE(t) << error;
    return t;
  }();
  return tick.value_or(0);
}

// Runs the inputs on both sides and reports every difference.
void expectAgreement(const Timeline& inputs, const std::string& name) {
  const Script script = normalise(inputs);
  const Trace host = runOnHost(script);
  std::string error;
  const std::optional<Trace> image = runOnImage(kImage, script, tickNs(), &error);
  ASSERT_TRUE(image) << name << ": " << error << "\nscript: " << describe(script);
  for (const std::string& d : differences(host, *image)) {
    ADD_FAILURE() << name << ": " << d << "\nscript: " << describe(script);
  }
}

TEST(PowerOn, EveryRunFromRandomRamReachesTheStartState) {
  for (uint64_t seed = 1; seed <= 32; ++seed) {
    for (const std::string& problem : checkPowerOn(kImage, seed * 0x9E3779B97F4A7C15ull)) {
      ADD_FAILURE() << "RAM seed " << seed << ": " << problem;
    }
  }
}

TEST(Differential, TickIsTheBusyWait) {
  // The 3180-pass busy-wait at 16 MHz: between one and two and a half
  // milliseconds of virtual time, depending on the cost of a pass.
  EXPECT_GT(tickNs(), 1'000'000u);
  EXPECT_LT(tickNs(), 2'500'000u);
}

TEST(Differential, HandWrittenInputsAgree) {
  const bool rc = hostRunControl();
  struct Case {
    const char* name;
    Timeline inputs;  // only the order counts, and which releases share a time
  };
  const Case cases[] = {
      {"colours and rates", Timeline()
                                .send(1 * kMs, "blink 32\rcolor red\r")
                                .send(2 * kMs, "Color  Blue\r")
                                .send(3 * kMs, "blink 16\rcolour red\r")},
      {"buttons", Timeline()
                      .send(1 * kMs, "blink32\r")
                      .hold(2 * kMs, Button::Sw1)
                      .release(3 * kMs, Button::Sw1)
                      .hold(4 * kMs, Button::Sw2)
                      .release(5 * kMs, Button::Sw2)
                      .hold(6 * kMs, Button::Sw1)
                      .hold(7 * kMs, Button::Sw2)
                      .release(8 * kMs, Button::Sw1)
                      .release(8 * kMs, Button::Sw2)},
      {"typing while held", Timeline()
                                .send(1 * kMs, "blink 16\r")
                                .hold(2 * kMs, Button::Sw2)
                                .send(3 * kMs, "color cyan\r")
                                .release(4 * kMs, Button::Sw2)},
      {"run control",
       Timeline().send(1 * kMs,
                       rc ? "blink32\rcolor red\rpause\rcolor blue\rresume\rstop\r\rstart\r"
                          : "blink32\rcolor red\rpause\rstop\r\rstart\r")},
  };
  for (const Case& c : cases) expectAgreement(c.inputs, c.name);
}

TEST(Differential, SeedCorpusAgrees) {
  size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(HUECTL_SOAK_CORPUS_DIR)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    // Each seed after "blink 32", which keeps the runs short: a new colour
    // must light before the next input, and that takes two half-periods.
    Timeline in;
    in.send(0, "blink 32\r");
    for (const timeline::Input& step : fuzz::decode(bytes).inputs.steps()) in.add(step);
    expectAgreement(in, entry.path().filename().string());
    ++inputs;
  }
  EXPECT_GT(inputs, 10u);
}

TEST(Differential, SeededRandomInputsAgree) {
  for (uint64_t seed = 1; seed <= 5; ++seed) {
    expectAgreement(randomInputs(seed), "seed " + std::to_string(seed));
  }
}

// Skipping loops changes nothing: the same runs with every instruction run
// (Board::Options::exact) give the same events at the same nanoseconds and
// the same end state.
void expectBothWaysAlike(const Timeline& inputs, const std::string& name) {
  const Script script = normalise(inputs);
  std::string error, fast_log, exact_log;
  const std::optional<Trace> fast = runOnImage(kImage, script, tickNs(), &error, false, &fast_log);
  ASSERT_TRUE(fast) << name << ": " << error;
  const std::optional<Trace> exact = runOnImage(kImage, script, tickNs(), &error, true, &exact_log);
  ASSERT_TRUE(exact) << name << ": " << error;
  EXPECT_EQ(fast_log, exact_log) << name;
  EXPECT_TRUE(differences(*exact, *fast).empty()) << name;
}

TEST(BothWays, DifferentialRunsGiveTheSameEvents) {
  for (uint64_t seed = 1; seed <= 3; ++seed)
    expectBothWaysAlike(randomInputs(seed), "seed " + std::to_string(seed));
  for (const auto& entry : std::filesystem::directory_iterator(HUECTL_SOAK_CORPUS_DIR)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    Timeline in;
    in.send(0, "blink 32\r");
    for (const timeline::Input& step : fuzz::decode(bytes).inputs.steps()) in.add(step);
    expectBothWaysAlike(in, entry.path().filename().string());
  }
}

TEST(BothWays, SoakSeedsGiveTheSameFigures) {
  for (uint64_t seed : {1, 2, 3}) {
    SoakFigures figures[2];
    std::string events[2];
    for (int exact = 0; exact < 2; ++exact) {
      SoakOptions options;
      options.image = kImage;
      options.duration_ns = 1'500'000'000;
      options.seed = seed;
      options.exact = exact == 1;
      options.on_event = [&log = events[exact]](const sim::Event& e) {
        log += std::to_string(e.time_ns) + " " + std::to_string(static_cast<int>(e.kind)) + " " +
               std::to_string(e.value) + " " + e.text + "\n";
      };
      figures[exact] = runSoak(options);
    }
    const SoakFigures &f = figures[0], &x = figures[1];
    EXPECT_EQ(events[0], events[1]) << "seed " << seed;
    EXPECT_EQ(f.virtual_ns, x.virtual_ns);
    EXPECT_EQ(f.bytes_sent, x.bytes_sent);
    EXPECT_EQ(f.bytes_received, x.bytes_received);
    EXPECT_EQ(f.bytes_lost, x.bytes_lost);
    EXPECT_EQ(f.rx_errors, x.rx_errors);
    EXPECT_EQ(f.button_events, x.button_events);
    EXPECT_EQ(f.bursts, x.bursts);
    EXPECT_EQ(f.console_checks, x.console_checks);
    EXPECT_EQ(f.restarts, x.restarts);
    EXPECT_EQ(f.resumes, x.resumes);
    EXPECT_EQ(f.max_stack_bytes, x.max_stack_bytes);
    EXPECT_EQ(f.faults, x.faults);
    EXPECT_EQ(f.instructions, x.instructions);
    EXPECT_EQ(f.failures, x.failures);
  }
}

TEST(Soak, ShortSoakFindsNoFault) {
  SoakOptions options;
  options.image = kImage;
  options.duration_ns = 3'000'000'000;
  options.seed = 1;
  const SoakFigures f = runSoak(options);
  for (const std::string& failure : f.failures) ADD_FAILURE() << failure;
  EXPECT_GE(f.virtual_ns, options.duration_ns);
  EXPECT_EQ(f.faults, 0u);
  EXPECT_GT(f.console_checks, 0u);
  EXPECT_EQ(f.console_checks, f.bursts);
  EXPECT_GT(f.max_stack_bytes, 0u);
  EXPECT_LE(f.max_stack_bytes, 512u);
}

TEST(BrokenImage, EveryCheckCatchesAWrongStartHalfPeriod) {
  // The image with Blink_Delay starting at 500, which no command or button
  // can set.
  const std::filesystem::path broken = std::filesystem::path(HUECTL_SCRATCH_DIR) /
                                       (std::filesystem::path(kImage).stem().string() + "_500.elf");
  ASSERT_EQ(writeMutant(kImage, broken, "Blink_Delay", 500), "");

  const std::vector<std::string> problems = checkPowerOn(broken, 1);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("Blink_Delay=500"), std::string::npos) << problems[0];

  SoakOptions options;
  options.image = broken.string();
  options.duration_ns = 100'000'000;
  const SoakFigures f = runSoak(options);
  ASSERT_EQ(f.failures.size(), 1u);
  EXPECT_NE(f.failures[0].find("Blink_Delay must be a half-period"), std::string::npos)
      << f.failures[0];

  const Script script = normalise(Timeline().send(0, "color red\r"));
  std::string error;
  const std::optional<Trace> image = runOnImage(broken.string(), script, tickNs(), &error);
  ASSERT_TRUE(image) << error;
  const std::vector<std::string> d = differences(runOnHost(script), *image);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_NE(d[0].find("Blink_Delay=500"), std::string::npos) << d[0];
}

}  // namespace
}  // namespace huectl::soak
