#include "event_stream.h"

#include <algorithm>
#include <string>

namespace fuzz {

namespace {

using huectl::timeline::kMs;

// Builds the timeline while the input is read.
class Builder {
 public:
  void byte(uint8_t b) {
    if (pending_.empty()) pending_ms_ = cursor_;
    pending_.push_back(static_cast<char>(b));
    ++serial_bytes_;
  }

  void advance(uint64_t ms) {
    flush();
    cursor_ = std::min(cursor_ + ms, kMaxCursorMs);
  }

  void hold(fake::Button button) {
    flush();
    inputs_.hold(cursor_ * kMs, button);
  }

  void release(fake::Button button, uint64_t after_ms = 0) {
    flush();
    inputs_.release((cursor_ + after_ms) * kMs, button);
  }

  Decoded finish() {
    flush();
    return {std::move(inputs_), std::min(cursor_ + serial_bytes_ + kSettleMs, kMaxRunMs)};
  }

 private:
  void flush() {
    if (pending_.empty()) return;
    inputs_.send(pending_ms_ * kMs, pending_);
    pending_.clear();
  }

  fake::Timeline inputs_;
  uint64_t cursor_ = 0;
  uint64_t serial_bytes_ = 0;
  std::string pending_;
  uint64_t pending_ms_ = 0;
};

fake::Button buttonOf(unsigned arg) {
  return (arg & 1) != 0 ? fake::Button::Sw2 : fake::Button::Sw1;
}

}  // namespace

Decoded decode(std::span<const uint8_t> input) {
  Builder b;
  size_t i = 0;
  // The byte after position i, if there is one.
  auto next = [&](uint8_t& out) {
    if (i >= input.size()) return false;
    out = input[i++];
    return true;
  };
  uint8_t c = 0;
  while (next(c)) {
    if (c != kEscape) {
      b.byte(c);
      continue;
    }
    if (!next(c)) break;
    const unsigned arg = c & 31u;
    uint8_t m = 0;
    switch (static_cast<Control>(c >> 5)) {
      case Control::Idle: b.advance(arg + 1); break;
      case Control::LongIdle:
        if (!next(m)) break;
        b.advance(arg * 256u + m + 1);
        break;
      case Control::PressSw1:
      case Control::PressSw2: {
        const fake::Button button = static_cast<Control>(c >> 5) == Control::PressSw1
                                        ? fake::Button::Sw1
                                        : fake::Button::Sw2;
        b.hold(button);
        b.release(button, arg + 1);
        b.advance(arg + 2);
        break;
      }
      case Control::PressBoth: {
        if (!next(m)) break;
        const unsigned sw1 = arg + 1;
        const unsigned sw2 = (m & 31u) + 1;
        b.hold(fake::Button::Sw1);
        b.hold(fake::Button::Sw2);
        b.release(fake::Button::Sw1, sw1);
        b.release(fake::Button::Sw2, sw2);
        b.advance(std::max(sw1, sw2) + 1);
        break;
      }
      case Control::Hold: b.hold(buttonOf(arg)); break;
      case Control::Release: b.release(buttonOf(arg)); break;
      case Control::Byte0xFF: b.byte(0xFF); break;
    }
  }
  return b.finish();
}

Writer& Writer::text(std::string_view bytes) {
  for (char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    if (b == kEscape) {
      control(Control::Byte0xFF, 0);
    } else {
      bytes_.push_back(b);
    }
  }
  return *this;
}

Writer& Writer::idle(uint64_t ms) {
  while (ms > 0) {
    if (ms <= 32) {
      control(Control::Idle, static_cast<unsigned>(ms - 1));
      break;
    }
    const uint64_t chunk = std::min<uint64_t>(ms, 8192) - 1;
    control(Control::LongIdle, static_cast<unsigned>(chunk >> 8));
    bytes_.push_back(static_cast<uint8_t>(chunk & 0xFF));
    ms -= chunk + 1;
  }
  return *this;
}

Writer& Writer::press(fake::Button button, unsigned held_ms) {
  const unsigned arg = std::clamp(held_ms, 1u, 32u) - 1;
  return control(button == fake::Button::Sw1 ? Control::PressSw1 : Control::PressSw2, arg);
}

Writer& Writer::pressBoth(unsigned sw1_held_ms, unsigned sw2_held_ms) {
  control(Control::PressBoth, std::clamp(sw1_held_ms, 1u, 32u) - 1);
  bytes_.push_back(static_cast<uint8_t>(std::clamp(sw2_held_ms, 1u, 32u) - 1));
  return *this;
}

Writer& Writer::hold(fake::Button button) {
  return control(Control::Hold, button == fake::Button::Sw2 ? 1 : 0);
}

Writer& Writer::release(fake::Button button) {
  return control(Control::Release, button == fake::Button::Sw2 ? 1 : 0);
}

Writer& Writer::control(Control kind, unsigned arg) {
  bytes_.push_back(kEscape);
  bytes_.push_back(static_cast<uint8_t>((static_cast<unsigned>(kind) << 5) | (arg & 31u)));
  return *this;
}

}  // namespace fuzz
