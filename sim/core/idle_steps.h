// Idle passes that count: a polling pass that leaves the machine as it found
// it except for a few core registers that each move by a fixed step, as a
// tick counter does while the firmware waits out a delay of N ticks.
//
// Such a pass can be skipped like a pass that changes nothing when the
// counters cannot change anything else. The proof walks the instructions of
// one pass, as it ran, and checks that a counter is read only by
//   - its own step (ADD/SUB Rd, Rd, #imm, setting the flags or not), and
//   - a compare (CMP/CMN with an immediate, a register the pass does not step,
//     or another counter),
// and written by nothing else; every other instruction of the pass then sees
// the same values in every pass. The flags those instructions compute are
// the only way a counter's value reaches the rest of the machine: as long as
// each comes out as it did in the pass that was watched, the next pass runs
// the same way, one step on. The proof gives the first pass where one would
// not (the loop's exit, a wrap).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/fastforward.h"
#include "core/memory_map.h"

struct cs_insn;

namespace huectl::sim {

class IdleSteps {
 public:
  IdleSteps();
  ~IdleSteps();
  IdleSteps(const IdleSteps&) = delete;
  IdleSteps& operator=(const IdleSteps&) = delete;

  using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
  using Core = std::array<uint32_t, 16>;  // r0-r12, sp, lr, flags (Cpu::readCore)

  // One pass as it ran from the head back to it.
  struct Pass {
    const Ranges* blocks = nullptr;  // each block as it ran, in order
    // The registers as each began, where the block compares two registers
    // (BlockInfo::compares_registers).
    const std::vector<std::optional<Core>>* at_block = nullptr;
    const Ranges* skipped = nullptr;  // loops fast-forwarded within the pass
    Core start{};                     // the registers at the head as it began
    uint16_t counters = 0;            // the registers that stepped (r0-r12)
    std::array<uint32_t, 13> step{};  // by how much, per pass
  };

  // How many more passes, up to max, are proven to run as this one did, the
  // counters one step further each; 0 with the reason when none is.
  uint64_t passes(const Pass& pass, const Memory& memory, uint64_t max, std::string* why);
  // The code in [address, address + size) changed.
  void forgetCode(uint32_t address, uint32_t size);

 private:
  struct Insn {
    uint8_t size = 0;
    bool conditional = false;
    bool sets_flags = false;
    enum class Kind : uint8_t { Other, Step, Compare } kind = Kind::Other;
    FlagSource::Kind op = FlagSource::Kind::Unchanged;  // of a compare (CMP: Sub, CMN: Add)
    int8_t rd = -1, rn = -1, rm = -1;                   // rm -1: the immediate
    uint32_t imm = 0;
    uint16_t reads = 0, writes = 0;  // r0-r15
  };
  uintptr_t handle_ = 0;
  // Decoded blocks by address: their instructions, in order (empty when one
  // cannot be decoded).
  struct Block {
    uint32_t size = 0;
    std::vector<Insn> insns;
  };
  std::unordered_map<uint32_t, Block> blocks_;
  const Block& decode(uint32_t address, uint32_t size, const Memory& memory);
  bool describe(const cs_insn& insn, Insn* out) const;
};

}  // namespace huectl::sim
