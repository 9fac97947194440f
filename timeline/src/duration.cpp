#include "huectl/timeline/duration.h"

#include <array>
#include <cstdio>
#include <limits>

#include "huectl/timeline/time.h"

namespace huectl::timeline {

namespace {

using u128 = unsigned __int128;

struct Unit {
  std::string_view name;
  uint64_t ns;
};

// In falling order; a term's unit must come later in this list than the
// unit of the term before it.
constexpr std::array<Unit, 6> kUnits = {{
    {"h", kHour},
    {"min", kMin},
    {"s", kSec},
    {"ms", kMs},
    {"us", kUs},
    {"ns", kNs},
}};

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
// Fraction digits kept exactly; any more (after trailing zeros are dropped)
// cannot be a whole number of nanoseconds of any unit.
constexpr size_t kMaxFractionDigits = 20;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void refuse(std::string_view text, const std::string& why) {
  throw ParseError("duration '" + std::string(text) + "' " + why);
}

// The unit named at text[i], longest name first ("ms" before "m...").
const Unit* unitAt(std::string_view text, size_t i, size_t* index) {
  const Unit* best = nullptr;
  for (size_t u = 0; u < kUnits.size(); ++u) {
    const std::string_view name = kUnits[u].name;
    if (text.substr(i, name.size()) == name && (!best || name.size() > best->name.size())) {
      best = &kUnits[u];
      *index = u;
    }
  }
  return best;
}

}  // namespace

uint64_t parseDuration(std::string_view text) {
  if (text == "0") return 0;
  if (text.empty()) refuse(text, "is empty (a number and a unit: 500ms, 1.5s, 1min30s)");
  u128 total = 0;
  size_t i = 0;
  size_t next_unit = 0;  // index in kUnits the next term's unit may start from
  bool had_fraction = false;
  while (i < text.size()) {
    if (had_fraction) refuse(text, "has a term after a fraction (only the last term may have one)");
    u128 whole = 0;
    size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) {
      whole = whole * 10 + static_cast<unsigned>(text[i] - '0');
      if (whole > kMax) refuse(text, "is too long (at most " + formatDuration(kMax) + ")");
      ++i, ++digits;
    }
    std::string fraction;
    if (i < text.size() && text[i] == '.') {
      ++i;
      had_fraction = true;
      while (i < text.size() && isDigit(text[i])) fraction.push_back(text[i++]);
      digits += fraction.size();
    }
    if (digits == 0) {
      refuse(text, "is not a number and a unit (500ms, 1.5s, 1min30s; units h min s ms us ns)");
    }
    size_t index = 0;
    const Unit* unit = unitAt(text, i, &index);
    if (!unit) {
      if (i == text.size()) refuse(text, "has no unit (h, min, s, ms, us or ns)");
      size_t end = i;
      while (end < text.size() && !isDigit(text[end]) && text[end] != '.') ++end;
      if (end == i) refuse(text, "is not a number and a unit (500ms, 1.5s, 1min30s)");
      const std::string name(text.substr(i, end - i));
      refuse(text, "has an unknown unit '" + name + "' (h, min, s, ms, us or ns" +
                       (name == "m" ? "; minutes are min)" : ")"));
    }
    if (index < next_unit) refuse(text, "has its units out of order (falling: 1h30min, 1min30s)");
    next_unit = index + 1;
    i += unit->name.size();

    u128 term = whole * unit->ns;
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) {
      if (fraction.size() > kMaxFractionDigits) refuse(text, "is finer than 1ns");
      u128 numerator = 0, denominator = 1;
      for (char c : fraction) {
        numerator = numerator * 10 + static_cast<unsigned>(c - '0');
        denominator *= 10;
      }
      numerator *= unit->ns;  // below 10^20 * 3.6e12, well inside 128 bits
      if (numerator % denominator != 0) refuse(text, "is finer than 1ns");
      term += numerator / denominator;
    }
    total += term;
    if (total > kMax) refuse(text, "is too long (at most " + formatDuration(kMax) + ")");
  }
  return static_cast<uint64_t>(total);
}

std::string formatDuration(uint64_t ns) {
  if (ns == 0) return "0";
  std::string out;
  // With hours or minutes every smaller term down to the seconds is given,
  // as on a clock ("1h0min0.081s", not "1h81ms", which reads as two).
  const bool clock = ns >= kMin;
  if (ns >= kHour) out += std::to_string(ns / kHour) + "h", ns %= kHour;
  if (clock && (ns != 0 || out.empty())) out += std::to_string(ns / kMin) + "min", ns %= kMin;
  if (ns == 0) return out;
  // The rest, below a minute: in seconds after minutes, else in the largest
  // unit it reaches.
  for (size_t u = 2; u < kUnits.size(); ++u) {
    const Unit& unit = kUnits[u];
    if (!clock && ns < unit.ns && unit.ns != kNs) continue;
    out += std::to_string(ns / unit.ns);
    if (const uint64_t rest = ns % unit.ns; rest != 0) {
      std::string digits = std::to_string(rest);
      size_t width = 0;
      for (uint64_t s = unit.ns; s > 1; s /= 10) ++width;
      digits.insert(0, width - digits.size(), '0');
      while (digits.back() == '0') digits.pop_back();
      out += "." + digits;
    }
    out += unit.name;
    break;
  }
  return out;
}

std::string formatSeconds(uint64_t ns) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu.%06llus", static_cast<unsigned long long>(ns / kSec),
                static_cast<unsigned long long>(ns % kSec / kUs));
  return buf;
}

}  // namespace huectl::timeline
