#include "fake_board.h"

#include <algorithm>
#include <deque>

#include "board.h"

namespace fake {

Script& Script::send(uint64_t ms, std::string_view bytes) {
  events_.push_back({ms, Event::Kind::Bytes, Button::Sw1, std::string(bytes)});
  return *this;
}

Script& Script::hold(uint64_t ms, Button button) {
  events_.push_back({ms, Event::Kind::Hold, button, {}});
  return *this;
}

Script& Script::release(uint64_t ms, Button button) {
  events_.push_back({ms, Event::Kind::Release, button, {}});
  return *this;
}

Script& Script::press(uint64_t ms, Button button, uint64_t hold_ms) {
  return hold(ms, button).release(ms + hold_ms, button);
}

std::string Run::output() const {
  std::string out;
  for (const TxByte& b : tx) out.push_back(static_cast<char>(b.byte));
  return out;
}

namespace {

// Polls without a tick or a byte taken before the clock jumps ahead.
constexpr unsigned kSpinLimit = 64;

struct RunEnd {};

struct Fake {
  std::vector<Script::Event> events;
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
    const Script::Event& e = g.events[g.next++];
    switch (e.kind) {
      case Script::Event::Kind::Bytes:
        g.rx.insert(g.rx.end(), e.bytes.begin(), e.bytes.end());
        break;
      case Script::Event::Kind::Hold: g.held |= buttonBit(e.button); break;
      case Script::Event::Kind::Release: g.held &= ~buttonBit(e.button); break;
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

Run run(const Script& script, uint64_t until_ms, const Options& options) {
  Run result;
  g = Fake{};
  g.events = script.events();
  std::stable_sort(g.events.begin(), g.events.end(),
                   [](const Script::Event& a, const Script::Event& b) { return a.ms < b.ms; });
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
