// Virtual durations on the command line: "1h", "90s", "1h30m", "2.5s", "500ms".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace huectl::soak {

// Parses one or more "<number><unit>" terms, units h, m, min, s, ms, us, ns; the
// number may have a fraction. Nothing else may be in the text. Returns the
// total in nanoseconds, or nothing when the text does not parse.
std::optional<uint64_t> parseDuration(std::string_view text);

// "1h 02m 03.456s", "2.500s", "15.000ms".
std::string formatDuration(uint64_t ns);

}  // namespace huectl::soak
