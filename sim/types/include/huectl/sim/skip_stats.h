// What skipping loops saved: the executor counts it, the board reports it.
#pragma once

#include <cstdint>

namespace huectl::sim {

// All zero with Options::exact.
struct SkipStats {
  uint64_t loops = 0;         // counted loops fast-forwarded
  uint64_t passes = 0;        // their passes applied in one step
  uint64_t refused = 0;       // loops the analyser would not prove
  uint64_t idle_runs = 0;     // runs of idle polling passes skipped
  uint64_t idle_passes = 0;   // the passes skipped
  uint64_t instructions = 0;  // instructions the skipped passes of both kinds held
};

}  // namespace huectl::sim
