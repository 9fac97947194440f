// The host side of the differential check: the application built for the
// host, on the fake board. This library is built once per image variant, as
// each host build holds one copy of the application.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fake_board.h"
#include "huectl/soak/script.h"

namespace huectl::soak {

// True for the host build with stop, start, pause and resume.
bool hostRunControl();

// Lays inputs out in ticks so that what a run shows does not depend on where
// inside a tick an input lands, nor on the exact tick length. Of the inputs'
// times only their order counts, and which releases fall together:
//  - bytes go in bursts that the 16-byte receive FIFO takes whole, each
//    ended by at most one Enter; while a button is held, only what the FIFO
//    keeps is sent and no more than one Enter (none while SW1 is held, whose
//    release already changes the colour);
//  - a button is held for a few ticks at least, and a second button goes
//    down a few ticks after the first, so that SW1's handler is always the
//    one waiting when both are held;
//  - after each input the script waits until the application has taken it
//    in, and after a change of colour, until the new colour has lit
//    (two half-periods and a margin).
// The host build is run on each prefix to know when the colour changes and
// at what half-period.
Script normalise(const timeline::Timeline& inputs);

// Seeded random inputs, one millisecond apart: command lines, noise,
// presses, holds with typing.
timeline::Timeline randomInputs(uint64_t seed);

// Runs the script on the host build from its start values.
Trace runOnHost(const Script& script);

}  // namespace huectl::soak
