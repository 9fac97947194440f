#include "huectl/timeline/seed.h"

#include <charconv>
#include <string>

#include "huectl/timeline/error.h"

namespace huectl::timeline {

uint64_t parseSeed(std::string_view text) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  std::string quoted = "'";
  quoted.append(text).append("'");
  if (ec == std::errc::result_out_of_range) {
    throw ParseError("not a seed from 0 to 18446744073709551615: " + quoted);
  }
  if (text.empty() || ec != std::errc() || ptr != end) {
    throw ParseError("not a seed (a whole decimal number): " + quoted);
  }
  return value;
}

}  // namespace huectl::timeline
