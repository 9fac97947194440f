// A look inside the board without disturbing it: program symbols and
// variables from the ELF image, memory and peripheral registers through the
// bus without side effects, and the core's registers. A debugger's stores
// (registers, flash, SRAM) go through here too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/machine.h"
#include "huectl/elf_image.h"

namespace huectl::sim {

class Inspector {
 public:
  Inspector(const elf::ElfImage& image, Machine& machine) : image_(image), machine_(machine) {}

  std::optional<uint32_t> symbolAddress(const std::string& name) const;
  std::optional<int64_t> readVariable(const std::string& name, bool sign_extend) const;

  std::vector<uint8_t> readMemory(uint32_t address, size_t length) const;
  uint32_t readMemory32(uint32_t address) const;
  uint32_t peekRegister(uint32_t address) const;
  std::optional<std::vector<uint8_t>> debugRead(uint32_t address, size_t length) const;
  bool debugWrite(uint32_t address, const std::vector<uint8_t>& bytes);

  // Off while the flash holds something other than the image: its symbols
  // then name nothing.
  void setSymbols(bool on) { symbols_ = on; }

  uint32_t readRegister(Reg reg) const { return machine_.cpu().reg(reg); }
  void writeRegister(Reg reg, uint32_t value) { machine_.cpu().setReg(reg, value); }

 private:
  const elf::ElfImage& image_;
  Machine& machine_;
  bool symbols_ = true;

  // A defined function or variable of the image, by name.
  std::optional<elf::Symbol> programSymbol(const std::string& name) const;
};

}  // namespace huectl::sim
