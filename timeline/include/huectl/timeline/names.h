// One name for each button and each kind of board event, in every tool's
// input and output.
#pragma once

#include <optional>
#include <string_view>

#include "huectl/sim/events.h"

namespace huectl::timeline {

// "sw1", "sw2".
const char* buttonName(sim::Button button);
// The button of a name, any case ("sw1", "SW2"); nothing for another name.
std::optional<sim::Button> buttonNamed(std::string_view name);

// "led", "pins", "tx", "rx", "button", "overrun", "warning", "fault".
const char* eventKindName(sim::Event::Kind kind);

}  // namespace huectl::timeline
