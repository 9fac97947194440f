#include "huectl/session/event_log.h"

#include <nlohmann/json.hpp>

#include "huectl/timeline/names.h"

namespace huectl::session {

std::optional<std::string> eventJson(const sim::Event& event) {
  nlohmann::ordered_json j;
  j["t_us"] = event.time_ns / 1000;
  auto add_byte = [&](uint32_t value) {
    j["byte"] = value & 0xFF;
    if ((value & 0xFF) < 0x80) j["char"] = std::string(1, static_cast<char>(value & 0xFF));
  };
  using Kind = sim::Event::Kind;
  if (event.kind == Kind::Pins) return std::nullopt;  // see --vcd
  j["type"] = timeline::eventKindName(event.kind);
  switch (event.kind) {
    case Kind::Led:
      j["port"] = event.value;
      j["color"] = event.text.empty() ? std::string(sim::colorName(event.value)) : event.text;
      break;
    case Kind::UartTx:
    case Kind::UartRx:
    case Kind::Overrun: add_byte(event.value); break;
    case Kind::Button:
      j["button"] = timeline::buttonName(event.button);
      j["pressed"] = event.value != 0;
      break;
    case Kind::Warning:
    case Kind::Fault: j["message"] = event.text; break;
    case Kind::Pins: break;
  }
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void EventLog::write(const sim::Event& event) {
  if (auto line = eventJson(event)) {
    std::fputs(line->c_str(), out_);
    std::fputc('\n', out_);
  }
}

void EventLog::flush() { std::fflush(out_); }

}  // namespace huectl::session
