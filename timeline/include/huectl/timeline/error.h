// The one error the vocabulary's parsers throw.
#pragma once

#include <stdexcept>

namespace huectl::timeline {

// A value that does not parse or is out of range; what() is one line that
// names the value, for a user.
struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace huectl::timeline
