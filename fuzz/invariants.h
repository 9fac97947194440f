// The application's state invariants, checked while the application runs on
// the fake board: the oracle's rules (huectl/oracle/app.h), which the soak
// checks on the image too, and the rules that need earlier looks at the
// state. A violation is printed and ends the process with abort(), so
// libFuzzer and the replay test both see it.
//
// Checks run after every tick and every applied event (the fake's observer)
// and each time the application reads the buttons: the harness wraps
// boardReadButtons() at link time (-Wl,--wrap, see fuzz/CMakeLists.txt). The
// application reads the buttons after every key it takes and after every
// button step, so each state the handlers leave behind is looked at, even
// when many keys are taken within one millisecond.
#pragma once

#include <cstdint>
#include <span>

#include "fake_board.h"

namespace fuzz {

// Decodes input (see event_stream.h) and runs it on a freshly reset
// application, checking the invariants throughout.
fake::Run replay(std::span<const uint8_t> input);

// Checks the state as it stands, remembering nothing from earlier looks.
void checkNow();

}  // namespace fuzz
