// Scenario files (huectl-sim --scenario FILE IMAGE): tests of a firmware on
// the board as CI runs them, in YAML. Each test starts from power-on with
// the same seed and runs its steps in order, each from the end of the one
// before; the first wait or check that fails ends the test with a report.
//
//   tests:
//     - name: red from the console
//       steps:
//         - send: "color red\r"          # ends when its last byte is on the board
//         - wait-serial: "color red"     # timeout: 1s unless given
//         - wait-led: red
//           timeout: 100ms
//         - expect-led: {color: red, half-period: 1.6s, tolerance: 10ms}
//         - press: sw2                   # hold: 100ms unless given; ends at the release
//         - expect-var: {name: Blink_Delay, value: 250}
//
// Inputs: send: TEXT, press: sw1 (hold: DURATION), hold: sw1, release: sw1,
// delay: DURATION, reset. Waits (timeout: DURATION): wait-serial: REGEX,
// wait-led: COLOUR, wait-var: {name: N, value: V}. Checks: expect-led:
// COLOUR or {color: C, half-period: D, tolerance: D}, expect-var: {name: N,
// value: V}, expect-serial: REGEX (the output since the last serial wait or
// check), expect-pin: {pin: PF1, level: 1}. A file of one test may give its
// steps at the top level (steps:, with an optional name:).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "huectl/cli/options.h"
#include "huectl/session/watch.h"
#include "huectl/sim/events.h"

namespace huectl::cli {

struct ScenarioStep {
  enum class Kind {
    Send,
    Press,
    Hold,
    Release,
    Delay,
    Reset,
    Wait,    // wait-serial, wait-led, wait-var
    Expect,  // expect-led COLOUR, expect-var, expect-serial, expect-pin
    ExpectBlink,
  };
  Kind kind = Kind::Delay;
  int line = 0;                           // in the file, from 1
  std::string text;                       // the step as a report names it: wait-serial: "color red"
  std::string bytes;                      // Send
  sim::Button button = sim::Button::Sw1;  // Press, Hold, Release
  uint64_t duration_ns = 0;               // Press: the hold; Delay
  std::optional<session::Condition> condition;  // Wait, Expect
  uint64_t timeout_ns = kDefaultTimeoutNs;      // Wait
  uint32_t color = 0;                           // ExpectBlink: port F bits 1-3
  uint64_t half_period_ns = 0;
  uint64_t tolerance_ns = 0;
};

struct ScenarioTest {
  std::string name;
  int line = 0;
  std::vector<ScenarioStep> steps;
};

struct Scenario {
  std::vector<ScenarioTest> tests;
};

// Text from a file as a terminal may show it: control bytes and bytes past
// ASCII as \xNN, everything else as it is.
std::string printable(std::string_view text);

// What is wrong with a scenario file, and where: one line of printable text.
struct ScenarioError : std::runtime_error {
  ScenarioError(int line, const std::string& message)
      : std::runtime_error(printable(message)), line(line) {}
  int line;  // from 1; 0: the file as a whole
};

// Bounds on what a file may ask for.
inline constexpr size_t kMaxScenarioBytes = 4 * 1024 * 1024;
inline constexpr size_t kMaxScenarioSteps = 100'000;  // over all tests

// Reads a scenario from its text; throws ScenarioError.
Scenario parseScenario(std::string_view text);

// One test's outcome.
struct TestResult {
  std::string name;
  bool passed = false;
  std::string message;  // on failure: one line
  std::string report;   // on failure: the whole report, as on stderr
  std::string output;   // the serial output of the test
  uint64_t end_ns = 0;  // the virtual time it ended at
};

// JUnit XML for results: one testsuite named after the file, one testcase
// per test, a failure's message and report, the serial output as
// system-out (line ends as new lines, other control bytes as \xNN).
std::string junitXml(const std::string& suite, const std::vector<TestResult>& results);

// --scenario: runs every test of the file on the image and reports; the
// exit status: 0 when all passed, 1 when one failed, 2 for a file that
// cannot be read or is malformed (refused before any test runs).
int runScenario(const Options& options);

}  // namespace huectl::cli
