// The chip as a debugger describes it: its memory, its debug comparators and
// every register block the board models, with the models' own register and
// field tables. The GDB server's memory map, its limits, its peripheral view
// and the SVD file are all made from this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace huectl::sim {

struct FieldInfo {
  std::string name;
  unsigned lsb = 0;
  unsigned width = 1;
  bool modelled = true;  // false: the board does not implement what it does
};

struct RegisterInfo {
  std::string name;  // the data sheet's ("GPIODIR", "UARTRSR/UARTECR")
  uint32_t offset = 0;
  uint32_t reset = 0;
  uint32_t writable = 0;  // the bits a store changes; 0: read-only
  std::vector<FieldInfo> fields;
};

struct PeripheralInfo {
  struct Aperture {
    uint32_t base = 0;
    std::string bus;  // "APB", "AHB" for a block on both; "" for a block's only one
  };
  std::string name;                     // the model's ("GPIO port F", "UART0", "system control")
  std::vector<Aperture> apertures;      // the main one first
  uint32_t size = 0;                    // bytes of address space at each
  std::vector<RegisterInfo> registers;  // in offset order
};

struct MemoryRange {
  enum class Kind { Flash, Sram, Peripherals, BitBand, PrivatePeripherals };
  Kind kind = Kind::Sram;
  std::string name;
  uint32_t start = 0;
  uint32_t size = 0;
  uint32_t erase_block = 0;  // flash: bytes one erase clears
};

struct ChipInfo {
  std::string name;  // "TM4C123GH6PM"
  // The processor as CMSIS names it.
  std::string cpu;           // "CM4"
  std::string cpu_revision;  // "r0p1"
  bool fpu = false;
  bool mpu = false;
  unsigned nvic_priority_bits = 0;
  std::vector<MemoryRange> memory;
  std::vector<PeripheralInfo> peripherals;
  // The debug unit (the Cortex-M4's FPB and DWT as the chip configures them).
  unsigned breakpoint_comparators = 0;
  uint32_t breakpoint_limit = 0;  // the FPB matches instruction addresses below this only
  unsigned watchpoint_comparators = 0;
  uint32_t watchpoint_max_size = 0;  // bytes one comparator's mask covers at most
};

}  // namespace huectl::sim
