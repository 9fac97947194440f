// Durations as every tool reads and writes them.
//
// Grammar: one or more terms "<number><unit>", units in falling order, each
// at most once: h, min, s, ms, us, ns ("1h30min", "1min30s", "2s500ms"). The
// number is decimal digits with an optional fraction ("1.5s", ".5ms", "2.s");
// only the last term may have a fraction. A bare "0" needs no unit. The
// value must be a whole number of nanoseconds that fits in 64 bits; parsing
// is exact (integer arithmetic throughout): "0.999999999h" is exactly
// 3599999996400 ns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "huectl/timeline/error.h"

namespace huectl::timeline {

// Nanoseconds; throws ParseError naming the text when it does not parse, is
// finer than 1ns or longer than 2^64-1 ns.
uint64_t parseDuration(std::string_view text);

// The shortest exact form parseDuration reads back that reads as one
// duration: from an hour or a minute on as on a clock, every term down to
// the seconds ("1h2min3.456s", "1h0min0.081127812s", "1min0.5s", "1h"),
// below a minute in the largest unit that fits, with a fraction ("1.5s",
// "250us", "17ns", "0").
std::string formatDuration(uint64_t ns);

// A moment in a message or a column: seconds with six decimals, cut to the
// microsecond ("0.001234s", "3.000000s"), in the grammar above.
std::string formatSeconds(uint64_t ns);

}  // namespace huectl::timeline
