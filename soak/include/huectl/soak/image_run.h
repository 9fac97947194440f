// Runs scripts on the firmware image in the virtual board, and the checks that
// need only the image: power-on from random RAM contents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "huectl/soak/script.h"

namespace huectl::soak {

// Length of one application tick on the image, in virtual nanoseconds: the
// time of twenty green blinks at 15 ticks on and 15 off, measured.
std::optional<uint64_t> measureTickNs(const std::string& image, std::string* error);

// Runs the script from power-on, tick t at t * tick_ns after the image has
// started, then until the console is quiet. Nothing when the board cannot be
// loaded or stops; *error says why.
// With exact, the board runs every instruction; event_log, when given,
// receives every event of the run, one line each with its time.
std::optional<Trace> runOnImage(const std::string& image, const Script& script, uint64_t tick_ns,
                                std::string* error, bool exact = false,
                                std::string* event_log = nullptr);

// Powers the image on with the RAM filled from ram_seed and checks the start
// state: the variables at their start values, the line buffers and the rest of
// the zero-filled area clear, the LED dark, nothing sent, and Enter answered
// with the help text. Empty when all holds; otherwise one line per problem.
std::vector<std::string> checkPowerOn(const std::string& image, uint64_t ram_seed);

}  // namespace huectl::soak
