// huectl-sim: the whole program, so that main() stays a one-liner.
#pragma once

namespace huectl::cli {

// Exit statuses.
inline constexpr int kExitClean = 0;
inline constexpr int kExitStopped = 1;  // fault or strict-mode stop
inline constexpr int kExitUsage = 2;    // bad arguments, unreadable files

int huectlSimMain(int argc, char** argv);

}  // namespace huectl::cli
