// Random console input drawn from the command language: whole command lines,
// near misses, noise and line-editing keys.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "huectl/sim/board.h"

namespace huectl::soak {

using Rng = std::mt19937_64;

// Uniform in [lo, hi].
uint64_t uniform(Rng& rng, uint64_t lo, uint64_t hi);
bool chance(Rng& rng, double p);

// A colour command word as the user may type it ("Color  Red", "c olor red").
struct TypedCommand {
  std::string text;         // what is typed, without the Enter
  int32_t color = 0;        // the colour number it selects, or 0
  int32_t half_period = 0;  // the half-period it selects, or 0
  int32_t rate_index = 0;
};
TypedCommand randomColorCommand(Rng& rng);
TypedCommand randomBlinkCommand(Rng& rng);

// One line, ended with Enter (CR, sometimes CR LF): a valid command, a near
// miss, a run-control word (when run_control), editing keys or noise. May
// run past the 30-character line.
std::string randomLine(Rng& rng, bool run_control);

// count bytes of any value, each value equally likely.
std::string randomBytes(Rng& rng, size_t count);

// count bytes of the board's memory from address.
std::string readBytes(const sim::Board& board, uint32_t address, size_t count);

}  // namespace huectl::soak
