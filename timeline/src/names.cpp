#include "huectl/timeline/names.h"

namespace huectl::timeline {

const char* buttonName(sim::Button button) { return button == sim::Button::Sw1 ? "sw1" : "sw2"; }

std::optional<sim::Button> buttonNamed(std::string_view name) {
  if (name.size() != 3) return std::nullopt;
  const char s = name[0] | 0x20, w = name[1] | 0x20;  // lower case
  if (s != 's' || w != 'w') return std::nullopt;
  if (name[2] == '1') return sim::Button::Sw1;
  if (name[2] == '2') return sim::Button::Sw2;
  return std::nullopt;
}

const char* eventKindName(sim::Event::Kind kind) {
  using Kind = sim::Event::Kind;
  switch (kind) {
    case Kind::Led: return "led";
    case Kind::Pins: return "pins";
    case Kind::UartTx: return "tx";
    case Kind::UartRx: return "rx";
    case Kind::Button: return "button";
    case Kind::Overrun: return "overrun";
    case Kind::Warning: return "warning";
    case Kind::Fault: return "fault";
  }
  return "?";
}

}  // namespace huectl::timeline
