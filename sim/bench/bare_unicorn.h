// A bare unicorn runner: flash and SRAM as plain memory, one block hook
// that counts instructions and UART0 as the only device, so that what the
// image prints can be read. No cycles, no rules, no other peripherals (their
// registers read back what was stored): the ceiling that unicorn itself
// allows the virtual board on the same image.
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

// Runs image from its reset vector until the pc reaches end_address (or
// limit_s of wall time passes). The wall time leaves out loading.
BareRun runBare(const std::string& image, uint32_t end_address, double limit_s);

}  // namespace huectl::bench
