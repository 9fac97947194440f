#include "huectl/web/protocol.h"

#include <nlohmann/json.hpp>

namespace huectl::web {
namespace {

using nlohmann::json;

// The JSON string's characters as bytes; false for a character above U+00FF.
bool latin1(const std::string& utf8, std::string* bytes) {
  bytes->clear();
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      bytes->push_back(static_cast<char>(c));
    } else if ((c & 0xE0) == 0xC0 && c <= 0xC3 && i + 1 < utf8.size()) {
      // Two-byte forms of U+0080 to U+00FF (the JSON parser has checked the
      // continuation byte).
      bytes->push_back(static_cast<char>(((c & 0x03) << 6) | (utf8[i + 1] & 0x3F)));
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

bool buttonOf(const json& j, sim::Button* button, std::string* error) {
  const auto it = j.find("button");
  if (it == j.end() || !it->is_string()) {
    *error = "\"button\" must be \"sw1\" or \"sw2\"";
    return false;
  }
  const std::string& name = it->get_ref<const std::string&>();
  if (name == "sw1") {
    *button = sim::Button::Sw1;
  } else if (name == "sw2") {
    *button = sim::Button::Sw2;
  } else {
    *error = "\"button\" must be \"sw1\" or \"sw2\"";
    return false;
  }
  return true;
}

// A whole number of microseconds in [0, max_ns / 1000], as nanoseconds.
bool microseconds(const json& j, const char* key, uint64_t max_ns, std::optional<uint64_t>* out,
                  std::string* error) {
  const auto it = j.find(key);
  if (it == j.end()) return true;
  if (!it->is_number_unsigned() || it->get<uint64_t>() > max_ns / 1000) {
    *error = std::string("\"") + key + "\" must be a whole number of microseconds from 0 to " +
             std::to_string(max_ns / 1000);
    return false;
  }
  *out = it->get<uint64_t>() * 1000;
  return true;
}

std::string line(const char* type, std::string_view message) {
  json j;
  j["type"] = type;
  j["message"] = std::string(message);
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::optional<Command> parseCommand(std::string_view text, std::string* error) {
  const json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    *error = "not JSON";
    return std::nullopt;
  }
  if (!j.is_object() || !j.contains("type") || !j["type"].is_string()) {
    *error = "a message is an object with a \"type\"";
    return std::nullopt;
  }
  const std::string& type = j["type"].get_ref<const std::string&>();
  Command c;
  static const std::pair<const char*, Command::Kind> kKinds[] = {
      {"send", Command::Kind::Send},       {"paste", Command::Kind::Paste},
      {"press", Command::Kind::Press},     {"hold", Command::Kind::Hold},
      {"release", Command::Kind::Release}, {"at", Command::Kind::At},
      {"reset", Command::Kind::Reset},     {"pause", Command::Kind::Pause},
      {"resume", Command::Kind::Resume},
  };
  bool known = false;
  for (const auto& [name, kind] : kKinds) {
    if (type == name) {
      c.kind = kind;
      known = true;
    }
  }
  if (!known) {
    *error = "unknown type \"" + type + "\"";
    return std::nullopt;
  }
  using Kind = Command::Kind;
  switch (c.kind) {
    case Kind::Send:
    case Kind::Paste: {
      const auto it = j.find("text");
      if (it == j.end() || !it->is_string()) {
        *error = "\"" + type + "\" needs a \"text\" string";
        return std::nullopt;
      }
      if (!latin1(it->get_ref<const std::string&>(), &c.bytes)) {
        *error = "\"text\" holds bytes: characters U+0000 to U+00FF only";
        return std::nullopt;
      }
      break;
    }
    case Kind::Press: {
      if (!buttonOf(j, &c.button, error)) return std::nullopt;
      std::optional<uint64_t> hold;
      if (!microseconds(j, "hold_us", kMaxHoldNs, &hold, error)) return std::nullopt;
      if (hold) c.hold_ns = *hold;
      break;
    }
    case Kind::Hold:
    case Kind::Release:
      if (!buttonOf(j, &c.button, error)) return std::nullopt;
      break;
    case Kind::At: {
      const auto it = j.find("input");
      if (it == j.end() || !it->is_string()) {
        *error = "\"at\" needs an \"input\" string, TIME:ACTION as for huectl-sim --at";
        return std::nullopt;
      }
      try {
        c.input = timeline::parseInput(it->get_ref<const std::string&>());
      } catch (const timeline::ParseError& e) {
        *error = std::string("\"input\": ") + e.what();
        return std::nullopt;
      }
      if (c.input.kind == timeline::Input::Kind::Press && c.input.hold_ns > kMaxHoldNs) {
        *error = "\"input\": a press holds a minute at most";
        return std::nullopt;
      }
      c.at_ns = c.input.at_ns;
      break;
    }
    default: break;
  }
  if (c.kind == Kind::At) {
    // its time is in the input
  } else if (c.kind == Kind::Send || c.kind == Kind::Press || c.kind == Kind::Hold ||
             c.kind == Kind::Release) {
    if (!microseconds(j, "at_us", UINT64_MAX, &c.at_ns, error)) return std::nullopt;
  } else if (j.contains("at_us")) {
    *error = "\"" + type + "\" takes no \"at_us\"";
    return std::nullopt;
  }
  return c;
}

std::string errorLine(std::string_view message) { return line("error", message); }
std::string noticeLine(std::string_view message) { return line("notice", message); }

}  // namespace huectl::web
