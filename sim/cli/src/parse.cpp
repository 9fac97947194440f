#include "huectl/cli/parse.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace huectl::cli {
namespace {

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

sim::Button parseButton(std::string_view text) {
  const std::string name = lower(text);
  if (name == "sw1") return sim::Button::Sw1;
  if (name == "sw2") return sim::Button::Sw2;
  throw ParseError("unknown button " + quoted(text) + " (sw1 or sw2)");
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

uint64_t parseDuration(std::string_view text) {
  if (text == "0") return 0;
  size_t pos = 0;
  uint64_t whole = 0;
  std::string fraction;
  bool any_digit = false;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
    if (whole > (kMax - digit) / 10) throw ParseError("duration " + quoted(text) + " is too long");
    whole = whole * 10 + digit;
    any_digit = true;
    ++pos;
  }
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      fraction += text[pos];
      any_digit = true;
      ++pos;
    }
  }
  if (!any_digit) {
    throw ParseError("bad duration " + quoted(text) +
                     " (expected a number and a unit, e.g. 500ms, 3s)");
  }
  const std::string_view unit = text.substr(pos);
  uint64_t scale = 0;
  int scale_digits = 0;  // log10(scale)
  if (unit == "ns") {
    scale = 1, scale_digits = 0;
  } else if (unit == "us") {
    scale = 1'000, scale_digits = 3;
  } else if (unit == "ms") {
    scale = 1'000'000, scale_digits = 6;
  } else if (unit == "s") {
    scale = 1'000'000'000, scale_digits = 9;
  } else if (unit == "min") {
    scale = 60'000'000'000, scale_digits = -1;
  } else if (unit.empty()) {
    throw ParseError("duration " + quoted(text) + " has no unit (ns, us, ms, s or min)");
  } else {
    throw ParseError("duration " + quoted(text) + " has an unknown unit " + quoted(unit) +
                     " (ns, us, ms, s or min)");
  }
  if (whole > kMax / scale) throw ParseError("duration " + quoted(text) + " is too long");
  uint64_t ns = whole * scale;
  // The fraction in nanoseconds: fraction digits times scale / 10^digits.
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) {
    uint64_t frac_ns = 0;
    if (scale_digits < 0) {  // minutes: 60e9 ns per unit
      if (fraction.size() > 11) throw ParseError("duration " + quoted(text) + " is finer than 1ns");
      const unsigned __int128 numerator =
          static_cast<unsigned __int128>(std::stoull(fraction)) * 60'000'000'000ull;
      unsigned __int128 denominator = 1;
      for (size_t i = 0; i < fraction.size(); ++i) denominator *= 10;
      if (numerator % denominator != 0)
        throw ParseError("duration " + quoted(text) + " is finer than 1ns");
      frac_ns = static_cast<uint64_t>(numerator / denominator);
    } else {
      if (static_cast<int>(fraction.size()) > scale_digits) {
        throw ParseError("duration " + quoted(text) + " is finer than 1ns");
      }
      std::string padded =
          fraction + std::string(static_cast<size_t>(scale_digits) - fraction.size(), '0');
      frac_ns = std::stoull(padded);
    }
    if (ns > kMax - frac_ns) throw ParseError("duration " + quoted(text) + " is too long");
    ns += frac_ns;
  }
  return ns;
}

std::string formatDuration(uint64_t ns) {
  struct Unit {
    uint64_t scale;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "us"}};
  if (ns == 0) return "0";
  for (const Unit& unit : kUnits) {
    if (ns >= unit.scale) {
      std::string out = std::to_string(ns / unit.scale);
      uint64_t rest = ns % unit.scale;
      if (rest != 0) {
        std::string digits = std::to_string(rest);
        int width = 0;
        for (uint64_t s = unit.scale; s > 1; s /= 10) ++width;
        digits = std::string(static_cast<size_t>(width) - digits.size(), '0') + digits;
        while (digits.back() == '0') digits.pop_back();
        out += "." + digits;
      }
      return out + unit.name;
    }
  }
  return std::to_string(ns) + "ns";
}

std::string unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 1 >= text.size())
      throw ParseError("text " + quoted(text) + " ends in a lone backslash");
    const char e = text[++i];
    switch (e) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'e': out += '\x1b'; break;
      case '0': out += '\0'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        const int hi = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          throw ParseError("bad escape in " + quoted(text) + ": \\x needs two hex digits");
        }
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        throw ParseError("unknown escape \\" + std::string(1, e) + " in " + quoted(text) +
                         " (\\r \\n \\b \\t \\e \\0 \\\\ \\xNN)");
    }
  }
  return out;
}

const char* buttonName(sim::Button button) { return button == sim::Button::Sw1 ? "sw1" : "sw2"; }

AtSpec parseAt(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    throw ParseError("--at " + quoted(text) + " needs TIME:ACTION, e.g. 500ms:send:color red\\r");
  }
  AtSpec at;
  try {
    at.time_ns = parseDuration(text.substr(0, colon));
  } catch (const ParseError& e) {
    throw ParseError("--at " + quoted(text) + ": " + e.what());
  }
  const std::string_view action = text.substr(colon + 1);
  try {
    if (startsWith(action, "send:")) {
      SendAction send{unescape(action.substr(5))};
      if (send.bytes.empty()) throw ParseError("send: has no text");
      at.action = std::move(send);
      return at;
    }
    const size_t colon2 = action.find(':');
    const std::string verb = lower(action.substr(0, colon2));
    const std::string_view rest =
        colon2 == std::string_view::npos ? std::string_view{} : action.substr(colon2 + 1);
    if (verb == "press") {
      if (colon2 == std::string_view::npos)
        throw ParseError("press needs a button: press:sw1[:HOLD]");
      const size_t colon3 = rest.find(':');
      PressAction press;
      press.button = parseButton(rest.substr(0, colon3));
      press.hold_ns = colon3 == std::string_view::npos ? kDefaultPressNs
                                                       : parseDuration(rest.substr(colon3 + 1));
      if (press.hold_ns == 0) throw ParseError("a press must be held longer than 0");
      at.action = press;
      return at;
    }
    if (verb == "hold" || verb == "release") {
      if (colon2 == std::string_view::npos)
        throw ParseError(verb + " needs a button: " + verb + ":sw1");
      const sim::Button button = parseButton(rest);
      if (verb == "hold") {
        at.action = HoldAction{button};
      } else {
        at.action = ReleaseAction{button};
      }
      return at;
    }
    if (verb == "send") throw ParseError("send needs text: send:TEXT");
    throw ParseError("unknown action " + quoted(action) +
                     " (send:TEXT, press:swN[:HOLD], hold:swN, release:swN)");
  } catch (const ParseError& e) {
    throw ParseError("--at " + quoted(text) + ": " + e.what());
  }
}

std::vector<Step> schedule(const std::vector<AtSpec>& specs) {
  struct Keyed {
    uint64_t seq;
    Step step;
  };
  std::vector<Keyed> keyed;
  uint64_t seq = 0;
  for (const AtSpec& at : specs) {
    auto add = [&](Step step) { keyed.push_back({seq++, std::move(step)}); };
    std::visit(
        [&](const auto& action) {
          using T = std::decay_t<decltype(action)>;
          Step step;
          step.time_ns = at.time_ns;
          if constexpr (std::is_same_v<T, SendAction>) {
            step.kind = Step::Kind::Send;
            step.bytes = action.bytes;
            add(step);
          } else if constexpr (std::is_same_v<T, PressAction>) {
            step.kind = Step::Kind::Button;
            step.button = action.button;
            step.pressed = true;
            add(step);
            step.time_ns = at.time_ns + action.hold_ns;
            step.pressed = false;
            add(step);
          } else {
            step.kind = Step::Kind::Button;
            step.button = action.button;
            step.pressed = std::is_same_v<T, HoldAction>;
            add(step);
          }
        },
        at.action);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return a.step.time_ns != b.step.time_ns ? a.step.time_ns < b.step.time_ns : a.seq < b.seq;
  });
  std::vector<Step> steps;
  steps.reserve(keyed.size());
  for (Keyed& k : keyed) steps.push_back(std::move(k.step));
  return steps;
}

std::vector<std::string> splitNames(std::string_view list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view name = list.substr(start, end - start);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())))
      name.remove_prefix(1);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
      name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
    start = end + 1;
  }
  return names;
}

}  // namespace huectl::cli
