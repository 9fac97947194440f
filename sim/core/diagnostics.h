// The words of the board's reports: the names of processor exceptions, a
// program counter described by function and instruction, the instruction of
// a block that made a given access, and why a memory access faulted.
#pragma once

#include <cstdint>
#include <string>

#include "core/cpu.h"
#include "core/cycle_model.h"
#include "core/memory_map.h"
#include "huectl/elf_image.h"

namespace huectl::sim {

class Diagnostics {
 public:
  Diagnostics(const elf::ElfImage& image, const CycleModel& model, const Memory& memory,
              const Cpu& cpu)
      : image_(image), model_(model), memory_(memory), cpu_(cpu) {}

  const elf::ElfImage& image() const { return image_; }
  // Whether reports name the image's functions: not once the flash holds
  // something else (a debugger loaded another image).
  void setSymbols(bool on) { symbols_ = on; }

  // "pc 0x000012ac (main+0x1c: ldr r0, [r1])".
  std::string describePc(uint32_t pc) const;
  // The address of the instruction in the block at [block, block + size)
  // whose memory operand covers address (the block's start when none does).
  uint32_t locateAccess(uint32_t address, bool write, uint32_t block, uint32_t size) const;
  // A processor exception as the core numbers it.
  static const char* exceptionName(uint32_t number);
  // Why an access to address faulted: what lies there and what the chip
  // would do. where: the " at pc ..." of the access.
  std::string memoryFault(Cpu::Access access, uint32_t address, unsigned size, bool write_protect,
                          const std::string& where) const;

 private:
  const elf::ElfImage& image_;
  const CycleModel& model_;
  const Memory& memory_;
  const Cpu& cpu_;
  bool symbols_ = true;
};

}  // namespace huectl::sim
