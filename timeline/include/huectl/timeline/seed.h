// A seed on a command line: a decimal number from 0 to 2^64 - 1, written
// out. No sign, no exponent, nothing that would wrap around.
#pragma once

#include <cstdint>
#include <string_view>

namespace huectl::timeline {

// Throws ParseError naming the text when it is not such a number.
uint64_t parseSeed(std::string_view text);

}  // namespace huectl::timeline
