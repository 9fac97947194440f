// Bytes written as text and read back: the escapes of --at send:TEXT, of
// failure messages and of described timelines.
//
//   \r \n \t \b \e (ESC) \0 \\ and \xNN (two hex digits)
#pragma once

#include <string>
#include <string_view>

#include "huectl/timeline/error.h"

namespace huectl::timeline {

// Printable ASCII as it is (a backslash doubled), \r \n \t \b \e for those
// bytes, \xNN for every other byte. unescape(escape(b)) == b.
std::string escape(std::string_view bytes);

// Expands the escapes; throws ParseError naming the text for a lone
// backslash, an unknown escape or \x without two hex digits.
std::string unescape(std::string_view text);

}  // namespace huectl::timeline
