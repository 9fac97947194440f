// Cycle estimates for the Cortex-M4, per translated block of Thumb code.
//
// A block (as the CPU core translates it: straight-line code ending in a
// branch or another block-ending instruction) is decoded once with capstone
// and its cost is the sum of the instruction timings of the Cortex-M4
// Technical Reference Manual (Table 3-1, and the load/store pairing rules
// beside it):
//
//   data processing, MOV, compare, bit field, shifts ..... 1
//   MUL, MLA, MLS, long multiplies (single-cycle MAC) ..... 1
//   SDIV, UDIV ............................................. 2-12 by the operands (below):
//                                                            2 in the block, the rest
//                                                            charged as it runs
//   LDR, LDRB, LDRH, LDRSB, LDRSH (single) ................. 2, or 1 when it directly
//                                                            follows a single load whose
//                                                            destination is not part of this
//                                                            address (pipelined address phase);
//                                                            nothing pipelines behind a store
//   STR, STRB, STRH (single) ............................... 1 (write buffer)
//   LDRD, STRD ............................................. 3 (1 + N)
//   LDM, STM, PUSH, POP (N registers) ...................... 1 + N
//   any load or store whose address register the
//   instruction just before computed ....................... +1 (no forwarding to the AGU)
//   B, BL, BX, BLX, CBZ/CBNZ taken, writes to PC ........... 1 + P
//   conditional branch not taken ........................... 1
//   LDR pc ................................................. 2 + 3 (blocking load, full refill)
//   TBB, TBH ............................................... 2 + 1 + 3 (load, add, full refill)
//   VFP arithmetic 1, VLDR/VSTR 2, VPUSH/VPOP/VLDM/VSTM 1+N, VDIV/VSQRT 14
//
// A divide ends early by the leading zeros of its operands (of their
// magnitudes for SDIV): the manual gives only the range, 2 to 12, so the
// model spreads the quotient bits the operands leave room for, q = clz(m) -
// clz(n) + 1 (0 when n < m or m is 0), evenly over it: 2 + ceil(10 q / 32).
//
// P, the pipeline refill, ranges from 1 to 3. It is charged when the next
// block starts (so a conditional branch is charged as taken only when the
// next block is not its fall-through), as 1, plus 1 when the target is a
// 32-bit instruction that is not word-aligned (two fetches), plus 1 for an
// indirect branch (BX, POP {pc}, LDR pc, TBB: no early address speculation).
// LDR pc and TBB/TBH refill 3 whatever the target: the third cycle is in the
// block's own cost.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "huectl/sim/registers.h"

namespace huectl::sim {

// How a block ends, as bits: 1 it branches, 2 only when the next block is
// not its fall-through (conditional), 4 through a register or memory
// (indirect: no early address speculation, one more refill cycle).
enum class BlockEnd : uint8_t {
  None = 0,             // falls through to the next block
  Direct = 1,           // unconditional branch with an immediate target
  Conditional = 1 | 2,  // conditional direct branch
  Indirect = 1 | 4,     // unconditional branch through a register or memory
  ConditionalIndirect = 1 | 2 | 4,
};
// The branch that ended a block was taken when the next block starts at next.
constexpr bool branchTaken(BlockEnd end, uint32_t next, uint32_t fallthrough) {
  const auto bits = static_cast<uint8_t>(end);
  return (bits & 1u) != 0 && ((bits & 2u) == 0 || next != fallthrough);
}
constexpr bool isIndirect(BlockEnd end) { return (static_cast<uint8_t>(end) & 4u) != 0; }

struct BlockInfo {
  uint32_t address = 0;
  uint32_t size = 0;
  uint32_t instructions = 0;
  uint32_t cycles = 0;  // without the refill of the final branch
  BlockEnd end = BlockEnd::None;
  bool first_is_32bit = false;  // for the refill cost of a branch to this block
  bool uses_fp = false;         // contains a floating-point (CP10/CP11) instruction
  bool sleeps = false;          // contains WFI
  bool self_loop = false;       // a single branch to itself: the core spins forever
  bool sp_unknown = false;      // writes SP in a way the decoder does not follow
  int32_t sp_min_delta = 0;     // lowest SP reached in the block, relative to its entry
  uint32_t first_fp_address = 0;
  bool store_before_fp = false;  // a store comes before it in the block (CPACR, perhaps)
  uint32_t wfi_address = 0;
  bool compares_registers = false;  // a CMP or CMN of two registers (for IdleSteps)
  // Derived once (finish()), for the per-block hook.
  // The hook looks closer at this block: any of uses_fp, sleeps, self_loop,
  // sp_unknown, sp_min_delta < 0.
  bool needs_checks = false;
  uint8_t entry_refill[2] = {1, 2};  // refill P of a branch into this block: [direct, indirect]
};

// Thumb-2 decoder and cost table. One instance per board (capstone handle).
class CycleModel {
 public:
  CycleModel();
  ~CycleModel();
  CycleModel(const CycleModel&) = delete;
  CycleModel& operator=(const CycleModel&) = delete;

  BlockInfo decode(const uint8_t* code, uint32_t address, uint32_t size) const;
  // Cycles of the block's instructions before the one at pc: when, inside
  // the block, that instruction starts.
  uint32_t cyclesBefore(const uint8_t* code, uint32_t address, uint32_t size, uint32_t pc) const;
  // An ISB lies strictly between the instructions at from and to.
  bool isbBetween(const uint8_t* code, uint32_t address, uint32_t size, uint32_t from,
                  uint32_t to) const;
  // Fills the derived fields of a block.
  static void finish(BlockInfo& info);

  // The divide a 32-bit Thumb instruction is, if it is one: UDIV or SDIV
  // Rd, Rn, Rm from its two halfwords.
  struct Divide {
    bool is_signed = false;
    Reg n = Reg::R0, m = Reg::R0;
  };
  static constexpr std::optional<Divide> divideOf(uint16_t first, uint16_t second) {
    if ((first & 0xFFD0u) != 0xFB90u || (second & 0xF0F0u) != 0xF0F0u) return std::nullopt;
    return Divide{(first & 0x20u) == 0, static_cast<Reg>(first & 0xFu),
                  static_cast<Reg>(second & 0xFu)};
  }
  static constexpr uint32_t kDivideInBlock = 2;  // what the block's cost holds of a divide
  // Cycles of a divide of n by m (two's complement when is_signed).
  static constexpr uint32_t divideCycles(uint32_t n, uint32_t m, bool is_signed) {
    if (is_signed) {
      n = (n & 0x80000000u) != 0 ? 0u - n : n;
      m = (m & 0x80000000u) != 0 ? 0u - m : m;
    }
    if (m == 0 || n < m) return kDivideInBlock;
    const uint32_t q = static_cast<uint32_t>(__builtin_clz(m) - __builtin_clz(n)) + 1;
    return kDivideInBlock + (10 * q + 31) / 32;
  }

  // Refill cycles for a branch into a block at to_address.
  static uint32_t refill(bool indirect_hint, uint32_t to_address, bool to_first_32bit) {
    uint32_t p = 1;
    if (to_first_32bit && (to_address & 2u) != 0) ++p;
    if (indirect_hint) ++p;
    return p;
  }

  // Memory operand of one instruction, for finding which instruction of a
  // block made an access (the core reports faults per block).
  struct MemAccess {
    uint32_t pc = 0;
    std::string text;  // disassembly, e.g. "str r1, [r0, #0x400]"
    std::optional<Reg> base;
    std::optional<Reg> index;
    int32_t disp = 0;
    int32_t scale = 1;
    uint32_t lshift = 0;
    bool pc_relative = false;
    bool post_indexed = false;
    bool decrement_before = false;  // STMDB / PUSH: the range lies below the base
    uint32_t span = 4;              // bytes covered from the effective address
    bool writes = false;            // a store (else a load)
    // The pc of the first later instruction that overwrites a register the
    // address is made of (its own pc when it writes its base back).
    uint32_t stale_from = UINT32_MAX;
    // The base and index as the block itself set them before this access,
    // where that is known from the code alone.
    std::optional<uint32_t> base_value;
    std::optional<uint32_t> index_value;
  };
  // read_word, when given, reads the literal pool (flash) so that a base
  // loaded from it, or set by MOV/MOVW/MOVT, is known without the registers.
  std::vector<MemAccess> memoryAccesses(
      const uint8_t* code, uint32_t address, uint32_t size,
      const std::function<std::optional<uint32_t>(uint32_t)>& read_word = {}) const;
  // Which of a block's accesses reached address, from the registers as the
  // faulting access left them (reg: a core register's value);
  // fallback when none did.
  static uint32_t locate(const std::vector<MemAccess>& accesses,
                         const std::function<uint32_t(Reg)>& reg, uint32_t address,
                         uint32_t fallback, std::optional<bool> write = std::nullopt);

  // One-line disassembly of the instruction at address, or "" when undecodable.
  std::string disassemble(const uint8_t* code, uint32_t address, uint32_t size) const;

 private:
  uintptr_t handle_ = 0;

  // Decodes the block up to (not including) the instruction at stop_at.
  BlockInfo scan(const uint8_t* code, uint32_t address, uint32_t size, uint32_t stop_at) const;
};

}  // namespace huectl::sim
