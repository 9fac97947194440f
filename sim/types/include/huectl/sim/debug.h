// What a debugger sets on the board and why a run stopped for it.
#pragma once

#include <cstdint>

namespace huectl::sim {

// What a watchpoint watches for: stores, loads, or both.
enum class WatchKind { Write, Read, Access };

// Why a run or a step ended early for a debugger.
struct DebugStop {
  enum class Kind {
    None,        // the run reached its time (or stopped for good: see stopped())
    Breakpoint,  // before the instruction at a breakpoint
    Step,        // one instruction executed
    Watchpoint,  // before the instruction that makes a watched access
  };
  Kind kind = Kind::None;
  WatchKind watch = WatchKind::Write;
  uint32_t data_address = 0;  // the watched address the access reaches
};

}  // namespace huectl::sim
