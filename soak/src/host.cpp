#include "huectl/soak/host.h"

#include <algorithm>

#include "huectl.h"
#include "huectl/soak/lines.h"

namespace huectl::soak {

namespace {

// Bytes in one burst: fewer than the receive FIFO holds.
constexpr size_t kBurst = 12;
// Ticks after a button goes down before anything else happens.
constexpr uint64_t kHoldTicks = 3;
// Ticks of slack after each input, for the image's longer ticks while it
// sends the help text.
constexpr uint64_t kSlackTicks = 12;

using timeline::Input;
using timeline::Timeline;

class Normaliser {
 public:
  Script run(const Timeline& inputs) {
    const std::vector<Input> steps = inputs.steps();
    for (size_t i = 0; i < steps.size(); ++i) {
      const Input& in = steps[i];
      switch (in.kind) {
        case Input::Kind::Bytes: bytes(in.bytes); break;
        case Input::Kind::Hold: hold(in.button); break;
        case Input::Kind::Press: break;  // steps() has split every press
        case Input::Kind::Release: {
          // Buttons let go together stay together.
          std::vector<sim::Button> buttons = {in.button};
          while (i + 1 < steps.size() && steps[i + 1].kind == Input::Kind::Release &&
                 steps[i + 1].at_ns == in.at_ns) {
            buttons.push_back(steps[++i].button);
          }
          release(buttons);
          break;
        }
      }
    }
    std::vector<sim::Button> still_held;
    for (sim::Button b : {sim::Button::Sw1, sim::Button::Sw2}) {
      if (held(b)) still_held.push_back(b);
    }
    if (!still_held.empty()) release(still_held);
    script_.end_tick = cursor_ + kSlackTicks;
    return script_;
  }

 private:
  bool held(sim::Button b) const { return held_[b == sim::Button::Sw1 ? 0 : 1]; }
  bool anyHeld() const { return held_[0] || held_[1]; }

  void add(Input::Kind kind, sim::Button button = sim::Button::Sw1, std::string bytes = {}) {
    script_.inputs.add({cursor_ * kHostTickNs, kind, button, std::move(bytes), 0});
  }

  void bytes(const std::string& text) {
    std::string burst;
    for (char c : text) {
      if (anyHeld()) {
        // Only what the receive FIFO keeps while the application waits.
        if (queued_ + burst.size() >= kBurst) break;
        if (c == '\r' && (held(sim::Button::Sw1) || queued_enters_ > 0)) continue;
        if (c == '\r') ++queued_enters_;
      }
      burst.push_back(c);
      if (c == '\r' || burst.size() == kBurst) {
        sendBurst(burst);
        burst.clear();
      }
    }
    if (!burst.empty()) sendBurst(burst);
  }

  void sendBurst(const std::string& burst) {
    add(Input::Kind::Bytes, sim::Button::Sw1, burst);
    if (anyHeld()) {
      queued_ += burst.size();
      cursor_ += 1;
      return;
    }
    settle(burst.size(), static_cast<size_t>(std::count(burst.begin(), burst.end(), '\r')));
  }

  void hold(sim::Button b) {
    if (held(b)) return;
    add(Input::Kind::Hold, b);
    held_[b == sim::Button::Sw1 ? 0 : 1] = true;
    cursor_ += kHoldTicks;
  }

  void release(const std::vector<sim::Button>& buttons) {
    bool any = false;
    for (sim::Button b : buttons) {
      if (!held(b)) continue;
      add(Input::Kind::Release, b);
      held_[b == sim::Button::Sw1 ? 0 : 1] = false;
      any = true;
    }
    if (!any) return;
    if (anyHeld()) {
      // The other button still holds the application.
      cursor_ += kHoldTicks;
      return;
    }
    // The bytes queued while held are taken in now.
    settle(queued_, queued_enters_);
    queued_ = 0;
    queued_enters_ = 0;
  }

  // Waits until the bytes just sent are taken in and, after a change of
  // colour, until the new colour has lit.
  void settle(size_t bytes, size_t enters) {
    const uint64_t taken = cursor_ + bytes + 2;
    script_.end_tick = taken;
    // The phase running when the colour changes, and the off phase after it,
    // began after the last change of colour; each may have begun at any
    // half-period held since, however briefly.
    uint64_t slowest = 0;
    fake::Options options;
    options.observer = [&](uint64_t ms) {
      if (ms >= window_start_) slowest = std::max(slowest, static_cast<uint64_t>(Blink_Delay));
    };
    fake::run(script_.inputs, taken, options);
    const AppState now = applicationState();
    slowest = std::max(slowest, static_cast<uint64_t>(now.blink_delay));
    uint64_t wait = 2 * bytes + enters * kSlackTicks + kSlackTicks;
    if (now.color != last_.color && now.color != 0) {
      // Until the first colour no phase has run: the first lights at once.
      if (window_start_ != kNever) {
        wait = std::max(wait, bytes + 2 * slowest + kSlackTicks + slowest / 20);
      }
      window_start_ = cursor_;
    }
    last_ = now;
    cursor_ += wait;
  }

  Script script_;
  uint64_t cursor_ = 5;
  bool held_[2] = {false, false};
  size_t queued_ = 0;
  size_t queued_enters_ = 0;
  AppState last_;
  static constexpr uint64_t kNever = UINT64_MAX;
  uint64_t window_start_ = kNever;  // tick of the last change of colour
};

}  // namespace

bool hostRunControl() {
#if HUECTL_RUN_CONTROL
  return true;
#else
  return false;
#endif
}

Script normalise(const Timeline& inputs) { return Normaliser().run(inputs); }

Timeline randomInputs(uint64_t seed) {
  Rng rng(seed);
  const bool rc = hostRunControl();
  Timeline in;
  uint64_t at = 0;  // one millisecond apart: only the order counts
  auto text = [&](const std::string& s) { in.send(at += timeline::kMs, s); };
  auto hold = [&](sim::Button b) { in.hold(at += timeline::kMs, b); };
  // A release together with the one before it shares its time.
  auto release = [&](sim::Button b, bool together = false) {
    if (!together) at += timeline::kMs;
    in.release(at, b);
  };
  auto button = [&rng] { return chance(rng, 0.5) ? sim::Button::Sw1 : sim::Button::Sw2; };
  // Mostly fast blinking, so that colours show soon.
  if (chance(rng, 0.8)) text(chance(rng, 0.5) ? "blink 32\r" : "blink 16\r");
  const uint64_t steps = uniform(rng, 6, 14);
  for (uint64_t i = 0; i < steps; ++i) {
    switch (uniform(rng, 0, 7)) {
      case 0:
      case 1: text(randomLine(rng, rc)); break;
      case 2: text(randomColorCommand(rng).text + "\r"); break;
      case 3: {
        const TypedCommand c = randomBlinkCommand(rng);
        // The slowest rate only now and then: it makes a run long.
        if (c.half_period < 1000 || chance(rng, 0.3)) text(c.text + "\r");
        break;
      }
      case 4:
      case 5: {
        const sim::Button b = button();
        hold(b);
        release(b);
        break;
      }
      case 6: {  // both, let go in either order or together
        hold(sim::Button::Sw1);
        hold(sim::Button::Sw2);
        const bool sw1_first = chance(rng, 0.5);
        release(sw1_first ? sim::Button::Sw1 : sim::Button::Sw2);
        release(sw1_first ? sim::Button::Sw2 : sim::Button::Sw1, chance(rng, 0.3));
        break;
      }
      default: {  // typing while a button is held
        const sim::Button b = button();
        hold(b);
        text(chance(rng, 0.5) ? randomLine(rng, rc) : randomBytes(rng, uniform(rng, 1, 20)));
        release(b);
        break;
      }
    }
  }
  return in;
}

Trace runOnHost(const Script& script) {
  const fake::Run run = fake::run(script.inputs, script.end_tick);
  std::vector<uint32_t> led;
  for (const fake::LedChange& c : run.led) led.push_back(c.value);
  return Trace{run.output(), litColours(led), applicationState()};
}

}  // namespace huectl::soak
