#include "fake_board.h"

#include <algorithm>
#include <deque>

#include "board.h"

namespace fake {

std::string Run::output() const {
  std::string out;
  for (const TxByte& b : tx) out.push_back(static_cast<char>(b.byte));
  return out;
}

namespace {

// Polls without a tick or a byte taken before the clock jumps ahead.
constexpr unsigned kSpinLimit = 64;

// Ends a run from inside a board call. The application's main loop never
// returns, so the fake unwinds out of it once the clock reaches the end of
// the run (or nothing can happen any more); run() catches it. Only the host
// build has exceptions: the firmware's own board layer never ends.
struct RunEnd {};

// One input, at its tick.
struct Due {
  uint64_t ms;
  huectl::timeline::Input input;
};

struct Fake {
  std::vector<Due> events;
  size_t next = 0;
  uint64_t now = 0;
  uint64_t until = 0;
  std::deque<uint8_t> rx;
  uint32_t held = 0;  // port F bits of the buttons held down
  uint32_t led = 0;
  unsigned spin = 0;
  Run* out = nullptr;
  const Options* options = nullptr;
};

Fake g;

uint32_t buttonBit(Button b) { return b == Button::Sw1 ? kButtonSw1 : kButtonSw2; }

void observe() {
  if (g.options->observer) g.options->observer(g.now);
}

void applyDue() {
  while (g.next < g.events.size() && g.events[g.next].ms <= g.now) {
    const huectl::timeline::Input& e = g.events[g.next++].input;
    using Kind = huectl::timeline::Input::Kind;
    switch (e.kind) {
      case Kind::Bytes: g.rx.insert(g.rx.end(), e.bytes.begin(), e.bytes.end()); break;
      case Kind::Hold: g.held |= buttonBit(e.button); break;
      case Kind::Release: g.held &= ~buttonBit(e.button); break;
      case Kind::Press: break;  // steps() has split every press
    }
    observe();
  }
}

void endIfOver() {
  if (g.now >= g.until) throw RunEnd{};
}

// The application is polling without letting time pass: move on to the next
// scripted event, or end the run when there is none.
void poll() {
  if (++g.spin < kSpinLimit) return;
  g.spin = 0;
  if (g.next >= g.events.size()) {
    g.now = g.until;
    throw RunEnd{};
  }
  g.now = std::max(g.now, g.events[g.next].ms);
  endIfOver();
  applyDue();
}

}  // namespace

uint64_t now() { return g.now; }

Run run(const Timeline& inputs, uint64_t until_ms, const Options& options) {
  Run result;
  g = Fake{};
  constexpr uint64_t kMs = huectl::timeline::kMs;
  for (const huectl::timeline::Input& step : inputs.steps()) {
    g.events.push_back({(step.at_ns + kMs - 1) / kMs, step});
  }
  g.until = until_ms;
  g.out = &result;
  g.options = &options;
  resetApplicationState();
  try {
    endIfOver();
    applyDue();
    if (options.setup) options.setup();
    if (options.entry) {
      options.entry();
    } else {
      huectlMain();
    }
  } catch (const RunEnd&) {
  }
  g.out = nullptr;
  g.options = nullptr;
  return result;
}

}  // namespace fake

using fake::g;

void boardInit() { ++g.out->inits; }

void boardSetLed(uint32_t code) {
  const uint32_t value = code & (kLedRed | kLedBlue | kLedGreen);
  if (value != g.led) {
    g.led = value;
    g.out->led.push_back({g.now, value});
  }
}

uint32_t boardReadButtons() {
  fake::poll();
  return g.led | ((kButtonSw1 | kButtonSw2) & ~g.held);
}

bool boardCharsAvail() {
  fake::poll();
  return !g.rx.empty();
}

int32_t boardCharGet() {
  // The application only reads after boardCharsAvail() said a byte is there.
  if (g.rx.empty()) fake::poll();
  if (g.rx.empty()) return 0;
  const uint8_t byte = g.rx.front();
  g.rx.pop_front();
  g.spin = 0;
  return byte;
}

void boardCharPut(uint8_t c) { g.out->tx.push_back({g.now, c}); }

void boardWaitTick() {
  ++g.now;
  ++g.out->ticks;
  g.spin = 0;
  fake::applyDue();
  fake::observe();
  fake::endIfOver();
}
