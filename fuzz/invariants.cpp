#include "invariants.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "event_stream.h"
#include "huectl.h"
#include "huectl/oracle/app.h"

namespace fuzz {

namespace {

using huectl::oracle::AppState;
using huectl::oracle::kHalfPeriods;

#if HUECTL_RUN_CONTROL
constexpr bool kRunControl = true;
#else
constexpr bool kRunControl = false;
#endif

int halfPeriodIndex(int32_t ms) {
  const auto* it = std::find(kHalfPeriods.begin(), kHalfPeriods.end(), ms);
  return it == kHalfPeriods.end() ? -1 : static_cast<int>(it - kHalfPeriods.begin());
}

[[noreturn]] void violated(const std::string& what, const AppState& state) {
  std::fprintf(stderr, "huectl invariant violated at %llu ms: %s\n  %s\n",
               static_cast<unsigned long long>(fake::now()), what.c_str(),
               huectl::oracle::describe(state).c_str());
  std::abort();
}

// The oracle's rules on every look, and the rules that need earlier looks.
class Checker {
 public:
  void check() {
    const AppState s = applicationState();
    for (const std::string& broken : huectl::oracle::stateRuleViolations(s, kRunControl)) {
      violated(broken, s);
    }
    // The line's end is looked at between handlers only, where it always holds.
    const std::string line = huectl::oracle::lineRuleViolation(s.id, console_cmd_buffer);
    if (!line.empty()) violated(line, s);

    // What the rules above cannot see, one look at a time.
    if (count_set_ && s.count_sw2 == 0) violated("count_sw2 stays 1 to 6 once set", s);
    count_set_ = s.count_sw2 != 0;
    delays_seen_[static_cast<size_t>(halfPeriodIndex(s.blink_delay))] = true;
    if (kRunControl) {
      const int saved = halfPeriodIndex(s.blink_delay_pause);
      if (s.blink_delay_pause != 1000 && !delays_seen_[static_cast<size_t>(saved)]) {
        violated("Blink_Delay_Pause is 1000 or a value Blink_Delay held", s);
      }
      // Between two looks at most one key or one button step was handled, so
      // a flag that changed was changed by a command line.
      if ((s.stop_flag != last_.stop_flag || s.pause_flag != last_.pause_flag) && s.val != '\r') {
        violated("the run-state flags change only on Enter", s);
      }
    }
    last_ = s;
  }

 private:
  std::array<bool, kHalfPeriods.size()> delays_seen_{};
  bool count_set_ = false;
  AppState last_;
};

Checker* active = nullptr;

}  // namespace

fake::Run replay(std::span<const uint8_t> input) {
  const Decoded decoded = decode(input);
  Checker checker;
  fake::Options options;
  options.observer = [&checker](uint64_t) { checker.check(); };
  active = &checker;
  fake::Run run = fake::run(decoded.inputs, decoded.until_ms, options);
  active = nullptr;
  checker.check();
  return run;
}

void checkNow() { Checker().check(); }

}  // namespace fuzz

// Link-time wrapper of boardReadButtons() (its mangled name): every button
// read of the application is a look at the state first.
extern "C" uint32_t __real__Z16boardReadButtonsv();

extern "C" uint32_t __wrap__Z16boardReadButtonsv() {
  if (fuzz::active != nullptr) fuzz::active->check();
  return __real__Z16boardReadButtonsv();
}
