// huectl-sim: the whole program, so that main() stays a one-liner. It wires
// the parts: options, the board, the session and its sinks and sources.
#pragma once

namespace huectl::cli {

int huectlSimMain(int argc, char** argv);

}  // namespace huectl::cli
