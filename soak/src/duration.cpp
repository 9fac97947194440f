#include "huectl/soak/duration.h"

#include <array>
#include <cctype>
#include <cstdio>

namespace huectl::soak {

namespace {

struct Unit {
  std::string_view name;
  uint64_t ns;
};

// Longest names first, so "ms" is not read as "m" followed by "s".
constexpr std::array<Unit, 7> kUnits = {{
    {"min", 60'000'000'000},
    {"ms", 1'000'000},
    {"us", 1'000},
    {"ns", 1},
    {"h", 3'600'000'000'000},
    {"m", 60'000'000'000},
    {"s", 1'000'000'000},
}};

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::optional<uint64_t> parseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t total = 0;
  size_t i = 0;
  while (i < text.size()) {
    // Whole part, then an optional fraction of up to nine digits.
    uint64_t whole = 0;
    size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) {
      if (whole > 1'000'000'000'000ull) return std::nullopt;
      whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
      ++i;
      ++digits;
    }
    uint64_t fraction = 0;
    uint64_t scale = 1;
    if (i < text.size() && text[i] == '.') {
      ++i;
      while (i < text.size() && isDigit(text[i])) {
        if (scale < 1'000'000'000) {
          fraction = fraction * 10 + static_cast<uint64_t>(text[i] - '0');
          scale *= 10;
        }
        ++i;
        ++digits;
      }
    }
    if (digits == 0) return std::nullopt;
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (text.substr(i, u.name.size()) == u.name) {
        unit = &u;
        break;
      }
    }
    if (unit == nullptr) return std::nullopt;
    i += unit->name.size();
    if (whole > UINT64_MAX / unit->ns) return std::nullopt;
    const uint64_t term = whole * unit->ns + fraction * unit->ns / scale;
    if (total > UINT64_MAX - term) return std::nullopt;
    total += term;
  }
  return total;
}

std::string formatDuration(uint64_t ns) {
  char out[64];
  const uint64_t hours = ns / 3'600'000'000'000ull;
  const uint64_t minutes = ns / 60'000'000'000ull % 60;
  const double seconds = static_cast<double>(ns % 60'000'000'000ull) / 1e9;
  if (hours > 0) {
    std::snprintf(out, sizeof out, "%lluh %02llum %06.3fs", static_cast<unsigned long long>(hours),
                  static_cast<unsigned long long>(minutes), seconds);
  } else if (minutes > 0) {
    std::snprintf(out, sizeof out, "%llum %06.3fs", static_cast<unsigned long long>(minutes),
                  seconds);
  } else if (ns >= 1'000'000'000ull) {
    std::snprintf(out, sizeof out, "%.3fs", seconds);
  } else {
    std::snprintf(out, sizeof out, "%.3fms", static_cast<double>(ns) / 1e6);
  }
  return out;
}

}  // namespace huectl::soak
