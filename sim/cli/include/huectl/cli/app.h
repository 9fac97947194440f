// huectl-sim: the whole program, so that main() stays a one-liner. It wires
// the parts: options, the board, the session and its sinks and sources.
#pragma once

namespace huectl::cli {

struct Options;

// The web front end (--web) lives in its own library (sim/web), which builds
// on this one; main() hands it in.
using WebFrontEnd = int (*)(const Options& options);

int huectlSimMain(int argc, char** argv, WebFrontEnd web = nullptr);

}  // namespace huectl::cli
