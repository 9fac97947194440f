#include "huectl/soak/lines.h"

#include <array>
#include <string_view>
#include <vector>

#include "huectl/oracle/app.h"

namespace huectl::soak {

namespace {

constexpr std::array<std::string_view, 4> kRunControl = {"stop", "start", "pause", "resume"};

// Words that come close to commands without being one.
constexpr std::array<std::string_view, 16> kNearMisses = {
    "color",      "colour red",       "color pink", "my color red", "blink",  "blink 3",
    "blink 64",   "blink2 color red", "stopnow",    "restart",      "paused", "colorstop",
    "resume now", "blink 08",         "colorred!",  "help",
};

template <typename Array>
const auto& pick(Rng& rng, const Array& a) {
  return a[uniform(rng, 0, a.size() - 1)];
}

// Mixes the case of A-Z and sprinkles whitespace between characters.
std::string disguise(Rng& rng, std::string_view word) {
  static constexpr std::array<char, 6> kSpace = {' ', ' ', ' ', '\t', '\v', '\f'};
  std::string out;
  const bool mix_case = chance(rng, 0.4);
  const double space_rate = chance(rng, 0.3) ? 0.15 : 0.0;
  for (char c : word) {
    if (mix_case && c >= 'a' && c <= 'z' && chance(rng, 0.5)) c = static_cast<char>(c - 32);
    out.push_back(c);
    if (space_rate > 0 && chance(rng, space_rate)) out.push_back(pick(rng, kSpace));
  }
  return out;
}

}  // namespace

uint64_t uniform(Rng& rng, uint64_t lo, uint64_t hi) {
  return std::uniform_int_distribution<uint64_t>(lo, hi)(rng);
}

bool chance(Rng& rng, double p) { return std::bernoulli_distribution(p)(rng); }

TypedCommand randomColorCommand(Rng& rng) {
  const auto n = static_cast<int32_t>(uniform(rng, 1, oracle::kColours.size() - 1));
  return {disguise(rng, "color " + std::string(oracle::kColours[static_cast<size_t>(n)].word)), n,
          0, 0};
}

TypedCommand randomBlinkCommand(Rng& rng) {
  const oracle::Rate& r = pick(rng, oracle::kBlinkRates);
  return {disguise(rng, "blink " + std::string(r.digits)), 0, r.half_period, r.index};
}

std::string randomLine(Rng& rng, bool run_control) {
  std::string line;
  switch (uniform(rng, 0, 9)) {
    case 0:
    case 1: line = randomColorCommand(rng).text; break;
    case 2: line = randomBlinkCommand(rng).text; break;
    case 3:
      line = run_control ? disguise(rng, pick(rng, kRunControl)) : randomColorCommand(rng).text;
      break;
    case 4: line = disguise(rng, pick(rng, kNearMisses)); break;
    case 5: {
      // Typing errors taken back with backspace, sometimes more than typed.
      line = randomColorCommand(rng).text;
      const size_t wrong = uniform(rng, 1, 4);
      line += randomBytes(rng, wrong);
      line += std::string(wrong + (chance(rng, 0.2) ? uniform(rng, 1, 3) : 0), '\b');
      break;
    }
    case 6: {
      // Past the end of the line, then maybe erased again.
      line = std::string(uniform(rng, 25, 60), static_cast<char>('a' + uniform(rng, 0, 25)));
      if (chance(rng, 0.5)) line += std::string(uniform(rng, 1, 40), '\b');
      break;
    }
    case 7: line = randomBytes(rng, uniform(rng, 0, 12)); break;
    case 8: line = run_control ? std::string(pick(rng, kRunControl)) : ""; break;
    default: line = ""; break;
  }
  line.push_back('\r');
  if (chance(rng, 0.15)) line.push_back('\n');
  return line;
}

std::string randomBytes(Rng& rng, size_t count) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<char>(uniform(rng, 0, 255)));
  return out;
}

std::string readBytes(const sim::Board& board, uint32_t address, size_t count) {
  const std::vector<uint8_t> bytes = board.readMemory(address, count);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace huectl::soak
