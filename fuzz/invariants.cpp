#include "invariants.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "event_stream.h"
#include "huectl.h"

namespace fuzz {

namespace {

// Every half-period Blink_Delay may hold: the start value and the rate tables.
constexpr std::array<int32_t, 7> kHalfPeriods = {1000, 250, 125, 62, 61, 31, 15};

int halfPeriodIndex(int32_t ms) {
  const auto* it = std::find(kHalfPeriods.begin(), kHalfPeriods.end(), ms);
  return it == kHalfPeriods.end() ? -1 : static_cast<int>(it - kHalfPeriods.begin());
}

[[noreturn]] void violated(const char* what) {
  std::fprintf(stderr,
               "huectl invariant violated at %llu ms: %s\n"
               "  Color=%d Blink_Delay=%d count_sw2=%d id=%d val=%u\n",
               static_cast<unsigned long long>(fake::now()), what, Color, Blink_Delay, count_sw2,
               id, val);
#if HUECTL_RUN_CONTROL
  std::fprintf(stderr, "  stop_flag=%d pause_flag=%d Color_Pause=%d Blink_Delay_Pause=%d\n",
               stop_flag, pause_flag, Color_Pause, Blink_Delay_Pause);
#endif
  std::abort();
}

void require(bool ok, const char* what) {
  if (!ok) violated(what);
}

// What the checks remember between two looks at the state.
class Checker {
 public:
  void check() {
    require(Color >= 0 && Color <= 7, "Color is 0 to 7");
    require(count_sw2 >= 0 && count_sw2 <= 6, "count_sw2 is 0 to 6");
    require(!count_set_ || count_sw2 != 0, "count_sw2 stays 1 to 6 once set");
    count_set_ = count_sw2 != 0;

    const int delay = halfPeriodIndex(Blink_Delay);
    require(delay >= 0, "Blink_Delay is 1000 or a half-period of the rate tables");
    delays_seen_[static_cast<size_t>(delay)] = true;

    require(id >= 0, "id is never negative");
    require(id >= kLineLength || console_cmd_buffer[id] == 0,
            "a line shorter than 30 keys is ended by a 0 byte");

#if HUECTL_RUN_CONTROL
    require(stop_flag == 0 || stop_flag == 1, "stop_flag is 0 or 1");
    require(pause_flag == 0 || pause_flag == 1, "pause_flag is 0 or 1");
    const int saved = halfPeriodIndex(Blink_Delay_Pause);
    require(Blink_Delay_Pause == 1000 || (saved >= 0 && delays_seen_[static_cast<size_t>(saved)]),
            "Blink_Delay_Pause is 1000 or a value Blink_Delay held");
    // Between two looks at most one key or one button step was handled, so
    // a flag that changed was changed by a command line.
    require((stop_flag == last_stop_ && pause_flag == last_pause_) || val == '\r',
            "the run-state flags change only on Enter");
    last_stop_ = stop_flag;
    last_pause_ = pause_flag;
#endif
  }

 private:
  std::array<bool, kHalfPeriods.size()> delays_seen_{};
  bool count_set_ = false;
#if HUECTL_RUN_CONTROL
  int32_t last_stop_ = 0;
  int32_t last_pause_ = 0;
#endif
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
