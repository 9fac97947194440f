#include "huectl/session/watch.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "huectl/timeline/duration.h"
#include "huectl/timeline/escape.h"

namespace huectl::session {

namespace {

using timeline::ParseError;

constexpr size_t kMaxPattern = 1000;
constexpr size_t kEdgesKept = 9;  // eight whole phases

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<int64_t> parseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (magnitude > (negative ? 0x80000000ull : 0xFFFFFFFFull)) return std::nullopt;
  return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

}  // namespace

std::optional<uint32_t> ledColorNamed(std::string_view name) {
  for (uint32_t value = 0; value <= 0x0E; value += 2) {
    if (equalNoCase(name, sim::colorName(value))) return value;
  }
  return std::nullopt;
}

const char* ledColorNames() { return "dark, red, green, blue, yellow, cyan, magenta or white"; }

std::optional<unsigned> pinNamed(std::string_view name) {
  if (name.size() == 3 && equalNoCase(name.substr(0, 2), "PF") && name[2] >= '0' && name[2] <= '4')
    return static_cast<unsigned>(name[2] - '0');
  return std::nullopt;
}

namespace {

// Counts the regular-expression compiler reads as numbers: a repetition
// ({n}, {n,m}) and a back-reference (\n). Larger ones make it overflow (and
// a repetition of thousands compiles to as many states), so they are
// refused first.
bool countsAreSmall(std::string_view text) {
  bool in_braces = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool after_backslash = i > 0 && text[i - 1] == '\\';
    if (c == '{') in_braces = true;
    if (c == '}') in_braces = false;
    if (!isDigit(c) || !(in_braces || after_backslash)) continue;
    size_t end = i;
    while (end < text.size() && isDigit(text[end])) ++end;
    if (end - i > 4 || (in_braces && std::stoul(std::string(text.substr(i, end - i))) > 1000))
      return false;
    i = end - 1;
  }
  return true;
}

}  // namespace

SerialPattern serialPattern(std::string_view text) {
  if (text.empty()) throw ParseError("an empty regular expression matches anything: give one");
  if (!countsAreSmall(text)) {
    throw ParseError("the regular expression '" + timeline::escape(text) +
                     "' counts past 1000 repetitions, or a back-reference past 9999");
  }
  if (text.size() > kMaxPattern) {
    throw ParseError("the regular expression is longer than " + std::to_string(kMaxPattern) +
                     " characters");
  }
  try {
    return {std::string(text),
            std::make_shared<const std::regex>(std::string(text), std::regex::ECMAScript)};
  } catch (const std::regex_error& e) {
    throw ParseError("not a regular expression: '" + timeline::escape(text) + "' (" + e.what() +
                     ")");
  }
}

std::string Condition::text() const {
  switch (kind) {
    case Kind::Serial: return "serial:" + serial.text;
    case Kind::Led: return std::string("led:") + sim::colorName(led);
    case Kind::Var: return "var:" + var + "=" + std::to_string(value);
    case Kind::Pin: return "pin:PF" + std::to_string(pin) + "=" + std::to_string(level);
  }
  return {};
}

Condition parseCondition(std::string_view text) {
  const size_t colon = text.find(':');
  const std::string_view kind = text.substr(0, colon);
  const std::string_view rest =
      colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
  Condition c;
  auto usage = [&]() -> ParseError {
    return ParseError("'" + timeline::escape(text) +
                      "' is not a condition: give serial:REGEX, led:COLOUR, var:NAME=VALUE or "
                      "pin:PFn=LEVEL");
  };
  if (colon == std::string_view::npos) throw usage();
  if (kind == "serial") {
    c.kind = Condition::Kind::Serial;
    c.serial = serialPattern(rest);
  } else if (kind == "led") {
    c.kind = Condition::Kind::Led;
    const std::optional<uint32_t> led = ledColorNamed(rest);
    if (!led) {
      throw ParseError("led:" + timeline::escape(rest) + ": not a colour (" + ledColorNames() +
                       ")");
    }
    c.led = *led;
  } else if (kind == "var" || kind == "pin") {
    const size_t eq = rest.find('=');
    const std::string_view name = rest.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : rest.substr(eq + 1);
    if (kind == "var") {
      c.kind = Condition::Kind::Var;
      const std::optional<int64_t> v = parseInteger(value);
      if (name.empty() || eq == std::string_view::npos || !v) {
        throw ParseError("'" + timeline::escape(text) +
                         "': give var:NAME=VALUE, VALUE a whole number that fits in 32 bits");
      }
      c.var = std::string(name);
      c.value = *v;
    } else {
      c.kind = Condition::Kind::Pin;
      const std::optional<unsigned> pin = pinNamed(name);
      if (!pin || (value != "0" && value != "1")) {
        throw ParseError("'" + timeline::escape(text) +
                         "': give pin:PFn=LEVEL, PF0 to PF4 and LEVEL 0 or 1");
      }
      c.pin = *pin;
      c.level = value == "1" ? 1 : 0;
    }
  } else {
    throw usage();
  }
  return c;
}

void Watch::onEvent(const sim::Event& event) {
  using Kind = sim::Event::Kind;
  if (event.kind == Kind::UartTx) {
    const char c = static_cast<char>(event.value & 0xFF);
    since_mark_ += c;
    if (since_mark_.size() > kWindow) since_mark_.erase(0, since_mark_.size() - kWindow / 2);
    output_ += c;
    if (output_.size() > kKept) {
      output_.erase(0, output_.size() - kKept / 2);
      output_cut_ = true;
    }
  } else if (event.kind == Kind::Led) {
    edges_.push_back({event.time_ns, event.value & 0x0Eu});
    if (edges_.size() > kEdgesKept) edges_.pop_front();
  }
}

bool Watch::check(const Condition& c) {
  switch (c.kind) {
    case Condition::Kind::Serial: {
      std::smatch m;
      bool found = false;
      try {
        found = std::regex_search(since_mark_, m, *c.serial.regex);
      } catch (const std::regex_error&) {
        found = false;  // too complex to decide: not met
      }
      if (found) since_mark_.erase(0, static_cast<size_t>(m.position(0) + m.length(0)));
      return found;
    }
    case Condition::Kind::Led: return board_.ledValue() == c.led;
    case Condition::Kind::Var: {
      const std::optional<int64_t> v = board_.readVariable(c.var, c.value < 0);
      return v && *v == c.value;
    }
    case Condition::Kind::Pin: return ((board_.pinLevels() >> c.pin) & 1u) == unsigned(c.level);
  }
  return false;
}

std::string Watch::seen(const Condition& c) const {
  switch (c.kind) {
    case Condition::Kind::Serial:
      if (since_mark_.empty()) return "no serial output since the last serial wait";
      return "serial output since the last serial wait: \"" +
             timeline::escape(since_mark_.size() > 200
                                  ? since_mark_.substr(since_mark_.size() - 200)
                                  : since_mark_) +
             "\"";
    case Condition::Kind::Led: return std::string("the LED ") + sim::colorName(board_.ledValue());
    case Condition::Kind::Var: {
      const std::optional<int64_t> v = board_.readVariable(c.var, c.value < 0);
      return v ? c.var + "=" + std::to_string(*v) : "no variable " + c.var + " in the image";
    }
    case Condition::Kind::Pin:
      return "PF" + std::to_string(c.pin) + "=" +
             std::to_string((board_.pinLevels() >> c.pin) & 1u);
  }
  return {};
}

std::string Watch::tail(size_t n) const {
  return output_.size() > n ? output_.substr(output_.size() - n) : output_;
}

Blink Watch::blink(uint64_t now_ns, size_t phases) const {
  Blink b;
  if (edges_.empty()) {
    b.since_ns = now_ns;
    return b;
  }
  b.since_ns = now_ns - edges_.back().time_ns;
  const size_t first = edges_.size() > phases + 1 ? edges_.size() - phases - 1 : 0;
  b.alternates = edges_.size() - first >= 2;
  for (size_t i = first; i < edges_.size(); ++i) {
    const uint32_t v = edges_[i].value;
    if (v != 0) {
      if (b.colour == 0) b.colour = v;
      if (v != b.colour) b.alternates = false;
    }
    if (i > first) {
      // Dark and lit by turns.
      if ((v == 0) == (edges_[i - 1].value == 0)) b.alternates = false;
      b.phases.push_back(edges_[i].time_ns - edges_[i - 1].time_ns);
    }
  }
  if (b.colour == 0) b.alternates = false;
  return b;
}

std::string describeBlink(const Blink& blink, uint32_t led_now) {
  if (blink.phases.empty()) {
    return std::string("steady ") + sim::colorName(led_now) + " for " +
           timeline::formatDuration(blink.since_ns);
  }
  std::string text = blink.alternates ? std::string("blinking ") + sim::colorName(blink.colour)
                                      : std::string("changing colours");
  text += ", phases";
  for (const uint64_t p : blink.phases) text.append(" ").append(timeline::formatDuration(p));
  text.append(", ").append(sim::colorName(led_now)).append(" for ");
  text.append(timeline::formatDuration(blink.since_ns));
  return text;
}

}  // namespace huectl::session
