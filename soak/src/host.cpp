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

fake::Button toFake(sim::Button b) {
  return b == sim::Button::Sw1 ? fake::Button::Sw1 : fake::Button::Sw2;
}
sim::Button toSim(fake::Button b) {
  return b == fake::Button::Sw1 ? sim::Button::Sw1 : sim::Button::Sw2;
}

fake::Script toFake(const Script& script) {
  fake::Script out;
  for (const Action& a : script.actions) {
    switch (a.kind) {
      case Action::Kind::Bytes: out.send(a.tick, a.bytes); break;
      case Action::Kind::Hold: out.hold(a.tick, toFake(a.button)); break;
      case Action::Kind::Release: out.release(a.tick, toFake(a.button)); break;
    }
  }
  return out;
}

AppState hostState() {
  AppState s;
  s.color = Color;
  s.blink_delay = Blink_Delay;
  s.count_sw2 = count_sw2;
  s.id = id;
  s.val = val;
#if HUECTL_RUN_CONTROL
  s.stop_flag = stop_flag;
  s.pause_flag = pause_flag;
  s.color_pause = Color_Pause;
  s.blink_delay_pause = Blink_Delay_Pause;
#endif
  return s;
}

class Normaliser {
 public:
  Script run(const std::vector<Input>& inputs) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      const Input& in = inputs[i];
      switch (in.kind) {
        case Input::Kind::Bytes: bytes(in.bytes); break;
        case Input::Kind::Hold: hold(in.button); break;
        case Input::Kind::Release: {
          // Buttons let go together stay together.
          std::vector<sim::Button> buttons = {in.button};
          while (i + 1 < inputs.size() && inputs[i + 1].kind == Input::Kind::Release &&
                 inputs[i + 1].with_previous) {
            buttons.push_back(inputs[++i].button);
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

  void add(Action::Kind kind, sim::Button button = sim::Button::Sw1, std::string bytes = {}) {
    script_.actions.push_back({cursor_, kind, button, std::move(bytes)});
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
    add(Action::Kind::Bytes, sim::Button::Sw1, burst);
    if (anyHeld()) {
      queued_ += burst.size();
      cursor_ += 1;
      return;
    }
    settle(burst.size(), static_cast<size_t>(std::count(burst.begin(), burst.end(), '\r')));
  }

  void hold(sim::Button b) {
    if (held(b)) return;
    add(Action::Kind::Hold, b);
    held_[b == sim::Button::Sw1 ? 0 : 1] = true;
    cursor_ += kHoldTicks;
  }

  void release(const std::vector<sim::Button>& buttons) {
    bool any = false;
    for (sim::Button b : buttons) {
      if (!held(b)) continue;
      add(Action::Kind::Release, b);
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
    fake::run(toFake(script_), taken, options);
    const AppState now = hostState();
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

std::vector<Input> inputsOf(const fake::Script& script) {
  std::vector<fake::Script::Event> events = script.events();
  std::stable_sort(events.begin(), events.end(),
                   [](const auto& a, const auto& b) { return a.ms < b.ms; });
  std::vector<Input> out;
  for (size_t i = 0; i < events.size(); ++i) {
    const fake::Script::Event& e = events[i];
    switch (e.kind) {
      case fake::Script::Event::Kind::Bytes:
        out.push_back({Input::Kind::Bytes, sim::Button::Sw1, e.bytes, false});
        break;
      case fake::Script::Event::Kind::Hold:
        out.push_back({Input::Kind::Hold, toSim(e.button), {}, false});
        break;
      case fake::Script::Event::Kind::Release: {
        const bool together = i > 0 && events[i - 1].kind == fake::Script::Event::Kind::Release &&
                              events[i - 1].ms == e.ms;
        out.push_back({Input::Kind::Release, toSim(e.button), {}, together});
        break;
      }
    }
  }
  return out;
}

Script normalise(const std::vector<Input>& inputs) { return Normaliser().run(inputs); }

std::vector<Input> randomInputs(uint64_t seed) {
  Rng rng(seed);
  const bool rc = hostRunControl();
  std::vector<Input> in;
  auto text = [&in](std::string s) { in.push_back({Input::Kind::Bytes, sim::Button::Sw1, s}); };
  auto hold = [&in](sim::Button b) { in.push_back({Input::Kind::Hold, b, {}}); };
  auto release = [&in](sim::Button b, bool together = false) {
    in.push_back({Input::Kind::Release, b, {}, together});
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
  const fake::Run run = fake::run(toFake(script), script.end_tick);
  std::vector<uint32_t> led;
  for (const fake::LedChange& c : run.led) led.push_back(c.value);
  return Trace{run.output(), litColours(led), hostState()};
}

}  // namespace huectl::soak
