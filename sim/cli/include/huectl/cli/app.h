// huectl-sim's runs on the command line (scripted, live, pty): wires the
// parts (the board, the session and its sinks and sources) for the options
// and reports how the run ended. The web page's runs are sim/web's; the
// program (sim/program) chooses between the two.
#pragma once

#include "huectl/cli/options.h"

namespace huectl::cli {

// Runs the board as the options say (any mode but Mode::Web) and returns
// the exit status.
int run(const Options& options);

}  // namespace huectl::cli
