#include "core/diagnostics.h"

#include <algorithm>

#include "core/device.h"

namespace huectl::sim {

const char* Diagnostics::exceptionName(uint32_t number) {
  // QEMU's ARM exception numbers, as unicorn reports them.
  switch (number) {
    case 1: return "usage fault: undefined instruction";
    case 2: return "SVC exception (the firmware installs no handler)";
    case 3: return "bus fault on instruction fetch";
    case 4: return "bus fault on data access";
    case 5: return "interrupt";
    case 7: return "breakpoint (BKPT) with no debugger attached";
    case 8: return "exception return";
    case 17: return "usage fault: coprocessor instruction while the coprocessor is disabled (NOCP)";
    case 18:
      return "usage fault: invalid state (a branch to an address with bit 0 clear, INVSTATE)";
    case 19: return "usage fault: stack overflow";
    case 21: return "usage fault: lazy state preservation error";
    case 22: return "usage fault: unaligned access";
    case 23: return "usage fault: division by zero";
    default: return "processor exception";
  }
}

std::string Diagnostics::describePc(uint32_t pc) const {
  std::string s = "pc " + hex32(pc);
  const std::string fn = symbols_ ? image_.describe(pc) : std::string();
  const uint8_t* code4 = memory_.at(pc, 4);
  const uint8_t* code = code4 != nullptr ? code4 : memory_.at(pc, 2);
  const std::string insn =
      code != nullptr ? model_.disassemble(code, pc, code4 != nullptr ? 4 : 2) : "";
  if (!fn.empty() || !insn.empty()) {
    s += " (" + fn + (fn.empty() || insn.empty() ? "" : ": ") + insn + ")";
  }
  return s;
}

uint32_t Diagnostics::locateAccess(uint32_t address, bool write, uint32_t block,
                                   uint32_t size) const {
  const uint8_t* code = memory_.at(block, size);
  if (code == nullptr) return block;
  // A bit-band alias store reaches its target through the alias address.
  const auto literal = [this](uint32_t at) -> std::optional<uint32_t> {
    const uint8_t* p = memory_.at(at, 4);
    if (p == nullptr) return std::nullopt;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  };
  return CycleModel::locate(
      model_.memoryAccesses(code, block, size, literal), [this](Reg r) { return cpu_.reg(r); },
      address, block, write);
}

std::string Diagnostics::memoryFault(Cpu::Access access, uint32_t address, unsigned size,
                                     bool write_protect, const std::string& where) const {
  const Region region = regionOf(address);
  const std::string name = regionName(address);
  const std::string at = name.empty() ? hex32(address) : name + " at " + hex32(address);
  switch (access) {
    case Cpu::Access::Fetch:
      if (region == Region::Sram) {
        // The chip can run code from SRAM; this board maps SRAM for data only.
        return "instruction fetch from " + at +
               ": the virtual board runs code from flash only, not from SRAM";
      }
      return "bus fault: instruction fetch from " + at + ", which holds no executable memory";
    case Cpu::Access::Write:
      if (write_protect || region == Region::Flash) {
        return "bus fault: " + std::to_string(size) + "-byte store to " + at +
               ": flash is read-only to stores" + where;
      }
      break;
    case Cpu::Access::Read: break;
  }
  const std::string verb = access == Cpu::Access::Write ? "store to " : "load from ";
  if (region == Region::Rom)
    return "bus fault: " + verb + at + ": the on-chip ROM is not modelled" + where;
  return "bus fault: " + verb + at + ", where the chip has no memory" + where;
}

}  // namespace huectl::sim
