// A bare unicorn runner: flash and SRAM as plain memory, one block hook
// that counts instructions and UART0 as the only device, so that what the
// image prints can be read. No cycles, no rules, no other peripherals (their
// registers read back what was stored): the ceiling that unicorn itself
// allows the virtual board on the same image.
//
// Debian's unicorn (2.0.1) sends every store to plain memory through its
// check for code written over (its tracking of pages without code is
// stubbed), which allocates and frees on each store; so the runner can also
// map SRAM as a device with callbacks that only copy bytes, the other way
// the virtual board could map it.
#pragma once

#include <cstdint>
#include <string>

namespace huectl::bench {

struct BareRun {
  bool ok = false;
  std::string error;
  std::string serial;  // what the image wrote to UART0's data register
  uint64_t instructions = 0;
  double wall_s = 0;  // from the first instruction to the end address
};

enum class SramMapping { kPlainMemory, kCallbacks };

// Runs image from its reset vector until the pc reaches end_address (or
// more than limit instructions have run). The wall time leaves out loading.
BareRun runBare(const std::string& image, uint32_t end_address, uint64_t limit,
                SramMapping sram = SramMapping::kPlainMemory);

}  // namespace huectl::bench
