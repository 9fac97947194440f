// Scenario files (sim/cli/src/scenario.cpp): any text is read into tests or
// refused with a ScenarioError, never anything else.
//
// Checks:
//  - nothing but ScenarioError is thrown, and its message is one line;
//  - a file that is read has tests, each with a name of its own and steps,
//    no more steps than the bound, every step on a line of the file;
//  - every condition of a step reads back from its own text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>
#include <string>
#include <string_view>

#include "huectl/cli/scenario.h"

namespace {

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

void expect(bool ok, const std::string& what) {
  if (!ok) broken(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace huectl;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  cli::Scenario scenario;
  try {
    scenario = cli::parseScenario(text);
  } catch (const cli::ScenarioError& e) {
    expect(std::string_view(e.what()).find('\n') == std::string_view::npos,
           std::string("a refusal of more than one line: ") + e.what());
    expect(e.line >= 0, "a refusal on a negative line");
    return 0;
  } catch (const std::exception& e) {
    broken(std::string("thrown past the parser: ") + e.what());
  }
  expect(!scenario.tests.empty(), "a scenario without tests");
  std::set<std::string> names;
  size_t steps = 0;
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  for (const cli::ScenarioTest& t : scenario.tests) {
    expect(!t.name.empty() && names.insert(t.name).second, "a test without a name of its own");
    expect(!t.steps.empty(), "a test without steps");
    for (const cli::ScenarioStep& s : t.steps) {
      ++steps;
      expect(s.line >= 1 && static_cast<size_t>(s.line) <= lines, "a step off the file's lines");
      expect(!s.text.empty(), "a step without its text");
      if (s.condition) {
        const session::Condition again = session::parseCondition(s.condition->text());
        expect(again.text() == s.condition->text(),
               "a condition that does not read back: " + s.condition->text());
      }
    }
  }
  expect(steps <= cli::kMaxScenarioSteps, "more steps than the bound");
  return 0;
}
