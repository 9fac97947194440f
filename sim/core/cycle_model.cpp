/*
 * Decodes blocks of Thumb code with capstone to estimate their cycles and to find which
 * instruction made a given memory access. One forward scan serves both the whole-block cost and
 * the cost up to an address, carrying the previous instruction's effects along because a load's
 * cost depends on its predecessor. For accesses, a second kind of pass records how each address is
 * formed, which register values the code itself fixes, and when those registers are overwritten.
 * locate() then combines those records with the register values at the fault. The decoder handle
 * is shared by the decoding methods, while the state of a pass lives in local variables.
 */
#include "core/cycle_model.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace huectl::sim {

namespace {

csh toHandle(uintptr_t h) { return static_cast<csh>(h); }

// Returns nothing for a register outside r0 to pc, such as a floating-point one, so callers have
// to test the result before using it as a base or index.
std::optional<Reg> coreRegister(unsigned cs_reg) {
  if (cs_reg >= ARM_REG_R0 && cs_reg <= ARM_REG_R12)
    return static_cast<Reg>(static_cast<unsigned>(Reg::R0) + (cs_reg - ARM_REG_R0));
  switch (cs_reg) {
    case ARM_REG_SP: return Reg::Sp;
    case ARM_REG_LR: return Reg::Lr;
    case ARM_REG_PC: return Reg::Pc;
    default: return std::nullopt;
  }
}

// r0-r12, sp, lr, pc as bits 0-15 of a mask, as regBit() numbers them.
uint32_t coreRegBit(std::optional<Reg> reg) {
  // The comparison and the shift both depend on Reg numbering r0 to r12, sp, lr and pc as 0 to 15.
  if (!reg || *reg > Reg::Pc) return 0;
  return 1u << static_cast<unsigned>(*reg);
}

bool isSingleLoad(unsigned id) {
  switch (id) {
    case ARM_INS_LDR:
    case ARM_INS_LDRB:
    case ARM_INS_LDRH:
    case ARM_INS_LDRSB:
    case ARM_INS_LDRSH:
    case ARM_INS_LDRT:
    case ARM_INS_LDRBT:
    case ARM_INS_LDRHT:
    case ARM_INS_LDRSBT:
    case ARM_INS_LDRSHT:
    case ARM_INS_LDREX:
    case ARM_INS_LDREXB:
    case ARM_INS_LDREXH: return true;
    default: return false;
  }
}

bool isSingleStore(unsigned id) {
  switch (id) {
    case ARM_INS_STR:
    case ARM_INS_STRB:
    case ARM_INS_STRH:
    case ARM_INS_STRT:
    case ARM_INS_STRBT:
    case ARM_INS_STRHT:
    case ARM_INS_STREX:
    case ARM_INS_STREXB:
    case ARM_INS_STREXH: return true;
    default: return false;
  }
}

// first skips the base operand: for ldm r0!, {r1, r2} the list starts at operand 1 and the count
// is 2, while push and pop have no base operand and start at 0.
unsigned regListCount(const cs_arm& arm, unsigned first) {
  unsigned n = 0;
  for (unsigned i = first; i < arm.op_count; ++i) {
    if (arm.operands[i].type == ARM_OP_REG) ++n;
  }
  return n;
}

bool regListHasPc(const cs_arm& arm, unsigned first) {
  for (unsigned i = first; i < arm.op_count; ++i) {
    if (arm.operands[i].type == ARM_OP_REG && arm.operands[i].reg == ARM_REG_PC) return true;
  }
  return false;
}

// Looks at the first operand alone and needs its write flag, since a store names the register it
// reads in that place. Registers changed by base writeback or named later in a list are not seen
// here.
bool writesReg(const cs_arm& arm, unsigned reg) {
  return arm.op_count > 0 && arm.operands[0].type == ARM_OP_REG &&
         arm.operands[0].reg == static_cast<int>(reg) &&
         (arm.operands[0].access & CS_AC_WRITE) != 0;
}

// Size in bytes of the registers of a VFP register list.
unsigned vfpListBytes(const cs_arm& arm, unsigned first) {
  unsigned bytes = 0;
  for (unsigned i = first; i < arm.op_count; ++i) {
    if (arm.operands[i].type != ARM_OP_REG) continue;
    const int r = arm.operands[i].reg;
    // A double register counts 8 bytes and another register 4: {d8, d9} gives 16, {s0, s1, s2}
    // gives 12. Callers divide by 4 to get the number of words transferred.
    bytes += (r >= ARM_REG_D0 && r <= ARM_REG_D31) ? 8 : 4;
  }
  return bytes;
}

// Core registers r0-r12, sp, lr, pc as bits 0-15 of a mask.
uint32_t regBit(int cs_reg) {
  if (cs_reg >= ARM_REG_R0 && cs_reg <= ARM_REG_R12) return 1u << (cs_reg - ARM_REG_R0);
  switch (cs_reg) {
    case ARM_REG_SP: return 1u << 13;
    case ARM_REG_LR: return 1u << 14;
    case ARM_REG_PC: return 1u << 15;
    default: return 0;
  }
}

// Core registers an instruction writes through its register operands.
uint32_t writtenRegs(const cs_arm& arm) {
  // A base changed by writeback sits inside a memory operand and is not included. memoryAccesses()
  // adds it separately.
  uint32_t m = 0;
  for (unsigned i = 0; i < arm.op_count; ++i) {
    if (arm.operands[i].type == ARM_OP_REG && (arm.operands[i].access & CS_AC_WRITE) != 0)
      m |= regBit(arm.operands[i].reg);
  }
  return m;
}

// Registers a load or store computes its address from (base and index).
uint32_t addressRegs(const cs_arm& arm) {
  uint32_t m = 0;
  for (unsigned i = 0; i < arm.op_count; ++i) {
    if (arm.operands[i].type != ARM_OP_MEM) continue;
    m |= regBit(arm.operands[i].mem.base);
    // The index is optional, so the invalid marker is tested first. Both registers count, because
    // a dependency on either one delays the address.
    if (arm.operands[i].mem.index != ARM_REG_INVALID) m |= regBit(arm.operands[i].mem.index);
  }
  return m;
}

// Instructions that pass through the ALU and write a core register: the
// result reaches the address generator only through the register bank.
bool isDataProcessing(const cs_insn& insn, unsigned id) {
  if (insn.mnemonic[0] == 'v') return false;  // FP unit: VMOV to a core register
  switch (id) {
    case ARM_INS_MRS:
    case ARM_INS_MRC:
    case ARM_INS_MRRC:
    case ARM_INS_IT:
    case ARM_INS_NOP: return false;
    default: return true;
  }
}

// What the scan remembers of one instruction for pricing the next. The two masks are separate
// because a loaded register prevents pipelining, whereas a computed one adds a cycle.
struct InsnCost {
  uint32_t cycles = 1;
  BlockEnd end = BlockEnd::None;
  bool single_load = false;  // may pipeline the next single load or store
  uint32_t loaded = 0;       // registers a single load writes
  uint32_t computed = 0;     // registers a data-processing instruction writes
};

}  // namespace

CycleModel::CycleModel() {
  csh h = 0;
  if (cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &h) != CS_ERR_OK) {
    throw std::runtime_error("capstone: cannot open the Thumb decoder");
  }
  // Detail is off by default in capstone, and without it the operand data that the passes read
  // through insn->detail would not be there.
  cs_option(h, CS_OPT_DETAIL, CS_OPT_ON);
  handle_ = static_cast<uintptr_t>(h);
}

CycleModel::~CycleModel() {
  csh h = toHandle(handle_);
  cs_close(&h);
}

BlockInfo CycleModel::decode(const uint8_t* code, uint32_t address, uint32_t size) const {
  // The largest address as the limit lets the scan run to the end of the block.
  return scan(code, address, size, UINT32_MAX);
}

uint32_t CycleModel::cyclesBefore(const uint8_t* code, uint32_t address, uint32_t size,
                                  uint32_t pc) const {
  // Counts the instructions that start below pc and leaves out the one at pc. The same scan is
  // used, so a partial sum agrees with the block's total on pairing and delays.
  return scan(code, address, size, pc).cycles;
}

BlockInfo CycleModel::scan(const uint8_t* code, uint32_t address, uint32_t size,
                           uint32_t stop_at) const {
  BlockInfo info;
  info.address = address;
  info.size = size;
  csh h = toHandle(handle_);
  // One instruction buffer is reused for the whole pass and freed after the loop.
  cs_insn* insn = cs_malloc(h);
  const uint8_t* p = code;
  size_t left = size;
  uint64_t pc = address;
  // The first instruction sees an empty predecessor, so it neither pipelines nor waits on
  // something from the block before.
  InsnCost prev;
  bool store_seen = false;
  // SP is tracked as a byte offset from its value at block entry, since the actual value is not
  // known here.
  int32_t sp = 0;
  bool first = true;
  while (left > 0) {
    // cs_disasm_iter moves p, left and pc on to the next instruction, so the address of this one
    // is saved first.
    const uint64_t at = pc;
    if (at >= stop_at) break;
    if (!cs_disasm_iter(h, &p, &left, &pc, insn)) {
      // Undecodable: the core will raise the fault itself; charge one cycle
      // per halfword that is left.
      info.cycles += static_cast<uint32_t>(left / 2);
      // A failed decode leaves left unchanged, so the whole tail is counted: with 6 bytes left, 3
      // cycles and 3 instructions are added.
      info.instructions += static_cast<uint32_t>(left / 2);
      break;
    }
    if (first) {
      info.first_is_32bit = insn->size == 4;
      first = false;
    }
    const cs_arm& arm = insn->detail->arm;
    const unsigned id = insn->id;
    // Capstone may report either AL or no condition for an instruction that runs unconditionally,
    // so both are excluded.
    const bool conditional = arm.cc != ARM_CC_AL && arm.cc != ARM_CC_INVALID;
    InsnCost c;
    uint32_t address_regs = 0;  // for a load or store: the registers its address comes from
    switch (id) {
      case ARM_INS_B:
        c.end = conditional ? BlockEnd::Conditional : BlockEnd::Direct;
        // A branch to its own address counts as a self loop only when it is the whole block. With
        // other instructions before it, the size test fails.
        if (!conditional && arm.op_count == 1 && arm.operands[0].type == ARM_OP_IMM &&
            static_cast<uint32_t>(arm.operands[0].imm) == static_cast<uint32_t>(at) &&
            size == insn->size) {
          info.self_loop = true;
        }
        break;
      case ARM_INS_BL: c.end = conditional ? BlockEnd::Conditional : BlockEnd::Direct; break;
      case ARM_INS_BX:
      case ARM_INS_BLX:
        // An immediate target is fixed in the code and counts as direct. A register target is
        // known only when the branch runs, so it counts as indirect.
        if (arm.op_count > 0 && arm.operands[0].type == ARM_OP_IMM) {
          c.end = conditional ? BlockEnd::Conditional : BlockEnd::Direct;
        } else {
          c.end = conditional ? BlockEnd::ConditionalIndirect : BlockEnd::Indirect;
        }
        break;
      case ARM_INS_CBZ:
      case ARM_INS_CBNZ: c.end = BlockEnd::Conditional; break;
      case ARM_INS_TBB:
      case ARM_INS_TBH:
        // Blocking: the load 2, the add 1, and a refill of 3, of which the
        // next block's entry charges the indirect 2.
        c.cycles = 4;
        c.end = BlockEnd::Indirect;
        address_regs = addressRegs(arm);
        break;
      case ARM_INS_PUSH:
      case ARM_INS_STMDB:
      case ARM_INS_STM:
      case ARM_INS_STMDA:
      case ARM_INS_STMIB: {
        const bool push = id == ARM_INS_PUSH;
        const unsigned n = regListCount(arm, push ? 0 : 1);
        // One cycle plus one per register: push {r4-r7, lr} has n = 5, costs 6 cycles and moves SP
        // down by 20.
        c.cycles = 1 + n;
        address_regs = push ? regBit(ARM_REG_SP) : regBit(arm.operands[0].reg);
        // STM on SP moves it only with writeback. Without that the registers are stored and SP
        // stays, so the offset must not change.
        const bool on_sp = push || (arm.operands[0].type == ARM_OP_REG &&
                                    arm.operands[0].reg == ARM_REG_SP && arm.writeback);
        if (on_sp) {
          if (push || id == ARM_INS_STMDB || id == ARM_INS_STMDA)
            sp -= static_cast<int32_t>(4 * n);
          else
            sp += static_cast<int32_t>(4 * n);
        }
        break;
      }
      case ARM_INS_POP:
      case ARM_INS_LDM:
      case ARM_INS_LDMDB:
      case ARM_INS_LDMDA:
      case ARM_INS_LDMIB: {
        const bool pop = id == ARM_INS_POP;
        const unsigned list = pop ? 0 : 1;
        const unsigned n = regListCount(arm, list);
        c.cycles = 1 + n;
        address_regs = pop ? regBit(ARM_REG_SP) : regBit(arm.operands[0].reg);
        // Loading the PC from the list is a jump, and its target comes from memory, hence the
        // indirect end. pop {r4, pc} is charged 1 + 2 = 3 cycles here.
        if (regListHasPc(arm, list))
          c.end = conditional ? BlockEnd::ConditionalIndirect : BlockEnd::Indirect;
        const bool on_sp = pop || (arm.operands[0].type == ARM_OP_REG &&
                                   arm.operands[0].reg == ARM_REG_SP && arm.writeback);
        if (on_sp) {
          if (pop || id == ARM_INS_LDM || id == ARM_INS_LDMIB)
            sp += static_cast<int32_t>(4 * n);
          else
            sp -= static_cast<int32_t>(4 * n);
        }
        break;
      }
      case ARM_INS_LDRD:
      case ARM_INS_STRD:
      case ARM_INS_LDREXD:
      case ARM_INS_STREXD:
        // The pair is not marked as a single load, so a load following it pays its full 2 cycles.
        c.cycles = 3;
        address_regs = addressRegs(arm);
        break;
      case ARM_INS_SDIV:
      case ARM_INS_UDIV: c.cycles = kDivideInBlock; break;
      case ARM_INS_VDIV:
      case ARM_INS_VSQRT: c.cycles = 14; break;
      case ARM_INS_VLDR:
      case ARM_INS_VSTR:
        c.cycles = 2;
        address_regs = addressRegs(arm);
        break;
      case ARM_INS_VPUSH:
        // The cost counts words, not registers: vpush {d8, d9} moves 16 bytes, costs 1 + 4 = 5
        // cycles and lowers SP by 16.
        c.cycles = 1 + vfpListBytes(arm, 0) / 4;
        address_regs = regBit(ARM_REG_SP);
        sp -= static_cast<int32_t>(vfpListBytes(arm, 0));
        break;
      case ARM_INS_VPOP:
        c.cycles = 1 + vfpListBytes(arm, 0) / 4;
        address_regs = regBit(ARM_REG_SP);
        sp += static_cast<int32_t>(vfpListBytes(arm, 0));
        break;
      case ARM_INS_VLDMIA:
      case ARM_INS_VLDMDB:
      case ARM_INS_VSTMIA:
      case ARM_INS_VSTMDB:
        c.cycles = 1 + vfpListBytes(arm, 1) / 4;
        if (arm.operands[0].type == ARM_OP_REG) address_regs = regBit(arm.operands[0].reg);
        if (arm.operands[0].type == ARM_OP_REG && arm.operands[0].reg == ARM_REG_SP &&
            arm.writeback) {
          // The amount is not tracked for these forms, so the block is marked as moving SP by an
          // unknown distance.
          info.sp_unknown = true;
        }
        break;
      case ARM_INS_WFI:
        // Keeps the address of the first WFI when the block has several.
        if (!info.sleeps) info.wfi_address = static_cast<uint32_t>(at);
        info.sleeps = true;
        break;
      default:
        if (isSingleLoad(id)) {
          address_regs = addressRegs(arm);
          // Pipelined behind a single load, unless that load wrote a
          // register this address is made from.
          const bool pipelined = prev.single_load && (address_regs & prev.loaded) == 0;
          // ldr r0, [r1] then ldr r2, [r3] costs 2 + 1 = 3 cycles. If the second load were ldr r2,
          // [r0], its base would come from the first and the pair would cost 2 + 2 = 4.
          c.cycles = pipelined ? 1 : 2;
          c.single_load = true;
          c.loaded = writtenRegs(arm);
          if (writesReg(arm, ARM_REG_PC)) {
            // Blocking: the load 2 and a refill of 3, of which the next
            // block's entry charges the indirect 2.
            c.cycles = 3;
            c.single_load = false;
            c.end = conditional ? BlockEnd::ConditionalIndirect : BlockEnd::Indirect;
          }
        } else if (isSingleStore(id)) {
          // One cycle whatever precedes it; nothing pipelines behind a store.
          address_regs = addressRegs(arm);
          c.cycles = 1;
        } else {
          // Covers jumps made by ordinary instructions, such as mov pc, lr. Otherwise the written
          // registers are kept, so that a load or store right behind can be charged for waiting on
          // them.
          if (writesReg(arm, ARM_REG_PC)) {
            c.end = conditional ? BlockEnd::ConditionalIndirect : BlockEnd::Indirect;
          } else if (isDataProcessing(*insn, id)) {
            c.computed = writtenRegs(arm);
          }
        }
        break;
    }
    // Divides have their own case above and never reach the default branch, so their result is
    // recorded here. sdiv r0, r1, r2 then ldr r3, [r0] makes the load cost 2 + 1 = 3 cycles.
    if (id == ARM_INS_SDIV || id == ARM_INS_UDIV) c.computed = writtenRegs(arm);
    // A compare with an immediate does not set the mark: the second operand has to be a register.
    if ((id == ARM_INS_CMP || id == ARM_INS_CMN) && arm.op_count == 2 &&
        arm.operands[1].type == ARM_OP_REG)
      info.compares_registers = true;
    // An address made from the result of the instruction just before waits a
    // cycle for the register bank: there is no forwarding path to the
    // address generator.
    if ((address_regs & prev.computed) != 0) c.cycles += 1;
    // Single loads and stores that move SP by writeback (str r0, [sp, #-4]!).
    if ((isSingleLoad(id) || isSingleStore(id)) && arm.writeback) {
      for (unsigned i = 0; i < arm.op_count; ++i) {
        if (arm.operands[i].type == ARM_OP_MEM && arm.operands[i].mem.base == ARM_REG_SP) {
          // An immediate operand behind the memory operand marks the post-indexed form, where the
          // step is not part of the address: ldr r0, [sp], #8 reads at SP and then moves it up by
          // 8.
          const bool post = (i + 1 < arm.op_count && arm.operands[i + 1].type == ARM_OP_IMM);
          if (post) {
            const int32_t v = arm.operands[i + 1].imm;
            sp += arm.operands[i + 1].subtracted ? -v : v;
          } else {
            sp += arm.operands[i].mem.disp;
          }
        }
      }
    }
    // Arithmetic on SP.
    if (writesReg(arm, ARM_REG_SP) && id != ARM_INS_POP && id != ARM_INS_PUSH &&
        !isSingleLoad(id)) {
      // The amount is the last operand in both spellings, sub sp, #16 and sub sp, sp, #16.
      const cs_arm_op* last = &arm.operands[arm.op_count - 1];
      const bool imm = last->type == ARM_OP_IMM;
      const bool from_sp =
          (arm.op_count == 2) || (arm.op_count == 3 && arm.operands[1].type == ARM_OP_REG &&
                                  arm.operands[1].reg == ARM_REG_SP);
      if ((id == ARM_INS_SUB || id == ARM_INS_SUBW) && imm && from_sp) {
        sp -= last->imm;
      } else if ((id == ARM_INS_ADD || id == ARM_INS_ADDW) && imm && from_sp) {
        sp += last->imm;
      } else {
        // A source other than SP, or an amount held in a register, gives no fixed offset from the
        // entry value. sub sp, r7, #8 ends up here.
        info.sp_unknown = true;
      }
    }
    // The later offsets can no longer be relied on once SP may have been replaced, so the mark
    // stays set for the rest of the block.
    if (id == ARM_INS_MSR) info.sp_unknown = true;  // may write MSP or PSP
    // Only the first floating-point instruction is noted. store_seen is updated after this test,
    // so it speaks of stores that come earlier in the block.
    if (insn->mnemonic[0] == 'v' && !info.uses_fp) {
      info.uses_fp = true;
      info.first_fp_address = static_cast<uint32_t>(at);
      info.store_before_fp = store_seen;
    }
    if (isSingleStore(id) || id == ARM_INS_STRD || id == ARM_INS_STM || id == ARM_INS_STMDB ||
        id == ARM_INS_PUSH)
      store_seen = true;
    // Keeps the deepest point, not the final one: a push of 5 registers and sub sp, #16 reach -36,
    // and a later pop does not raise that minimum.
    if (sp < info.sp_min_delta) info.sp_min_delta = sp;
    prev = c;
    info.cycles += c.cycles;
    info.instructions += 1;
    // The end kind comes from the instruction that uses up the block's last bytes. A scan cut
    // short by stop_at does not set it.
    if (left == 0) info.end = c.end;
  }
  cs_free(insn, 1);
  finish(info);
  return info;
}

bool CycleModel::isbBetween(const uint8_t* code, uint32_t address, uint32_t size, uint32_t from,
                            uint32_t to) const {
  // Decoding starts at the block's beginning because Thumb instructions are 2 or 4 bytes long, and
  // starting at an arbitrary address could land in the middle of one.
  csh h = toHandle(handle_);
  cs_insn* insn = cs_malloc(h);
  const uint8_t* p = code;
  size_t left = size;
  uint64_t pc = address;
  bool found = false;
  while (left > 0 && !found) {
    const uint64_t at = pc;
    if (!cs_disasm_iter(h, &p, &left, &pc, insn)) break;
    // Both bounds are exclusive, so an ISB at from or at to does not count. Undecodable code ends
    // the search with whatever was found before it.
    if (at > from && at < to && insn->id == ARM_INS_ISB) found = true;
  }
  cs_free(insn, 1);
  return found;
}

// Derives the fields that depend on the completed scan, so it has to run after the last
// instruction was added.
void CycleModel::finish(BlockInfo& info) {
  info.needs_checks =
      info.uses_fp || info.sleeps || info.self_loop || info.sp_unknown || info.sp_min_delta < 0;
  // The index equals the flag passed to refill(): slot 0 for false, slot 1 for true. Storing both
  // saves computing them again on each entry.
  info.entry_refill[0] = static_cast<uint8_t>(refill(false, info.address, info.first_is_32bit));
  info.entry_refill[1] = static_cast<uint8_t>(refill(true, info.address, info.first_is_32bit));
}

std::vector<CycleModel::MemAccess> CycleModel::memoryAccesses(
    const uint8_t* code, uint32_t address, uint32_t size,
    const std::function<std::optional<uint32_t>(uint32_t)>& read_word) const {
  // Registers whose value the block set from the code alone: r0-r15.
  std::optional<uint32_t> known[16];
  // Turns a capstone register into an index for known. The zero test comes first because
  // __builtin_ctz is undefined for 0, and it gives -1 for registers outside the core set.
  auto slot = [](int cs_reg) -> int {
    const uint32_t bit = regBit(cs_reg);
    return bit == 0 ? -1 : __builtin_ctz(bit);
  };
  std::vector<MemAccess> out;
  // Stays parallel to out: entry i belongs to access i, and both are appended together.
  std::vector<uint32_t> address_regs;  // per access: the registers its address is made of
  std::vector<std::pair<uint32_t, uint32_t>> writes;  // per instruction: pc, registers written
  csh h = toHandle(handle_);
  cs_insn* insn = cs_malloc(h);
  const uint8_t* p = code;
  size_t left = size;
  uint64_t pc = address;
  while (left > 0) {
    const uint64_t at = pc;
    if (!cs_disasm_iter(h, &p, &left, &pc, insn)) break;
    const cs_arm& arm = insn->detail->arm;
    const unsigned id = insn->id;
    uint32_t written = writtenRegs(arm);
    if (arm.writeback) {
      for (unsigned i = 0; i < arm.op_count; ++i) {
        // The updated base is part of the memory operand, which writtenRegs() does not look into,
        // so it is added here.
        if (arm.operands[i].type == ARM_OP_MEM) written |= regBit(arm.operands[i].mem.base);
      }
      if (arm.op_count > 0 && arm.operands[0].type == ARM_OP_REG)
        written |= regBit(arm.operands[0].reg);  // LDM/STM base
    }
    switch (id) {
      case ARM_INS_PUSH:
      // Push and pop change SP without naming it as an operand, so it has to be added by hand.
      case ARM_INS_VPUSH: written |= regBit(ARM_REG_SP); break;
      case ARM_INS_POP:
      case ARM_INS_VPOP:
        written |= regBit(ARM_REG_SP);
        for (unsigned i = 0; i < arm.op_count; ++i) {
          if (arm.operands[i].type == ARM_OP_REG) written |= regBit(arm.operands[i].reg);
        }
        break;
      case ARM_INS_LDM:
      case ARM_INS_LDMDB:
        // Starts behind the base operand. The loaded registers are added here without relying on
        // capstone's access flags.
        for (unsigned i = 1; i < arm.op_count; ++i) {
          if (arm.operands[i].type == ARM_OP_REG) written |= regBit(arm.operands[i].reg);
        }
        break;
      default: break;
    }
    // Instructions without a memory access are recorded too, since any of them may overwrite a
    // register that an earlier address was made from.
    writes.emplace_back(static_cast<uint32_t>(at), written);
    // What this instruction leaves known, applied after its access is recorded.
    std::optional<uint32_t> result;
    int result_slot = -1;
    if (arm.op_count >= 2 && arm.operands[0].type == ARM_OP_REG) {
      const cs_arm_op& src = arm.operands[1];
      const int dst = slot(arm.operands[0].reg);
      // A constant move fixes the register from the code alone, whatever the register held on
      // entry.
      if ((id == ARM_INS_MOV || id == ARM_INS_MOVW) && src.type == ARM_OP_IMM) {
        result = static_cast<uint32_t>(src.imm);
      } else if (id == ARM_INS_MOV && src.type == ARM_OP_REG && arm.op_count == 2 &&
                 slot(src.reg) >= 0) {
        // Copies the source's state as well as its value: if the source is unknown, the result
        // stays empty.
        result = known[slot(src.reg)];
      } else if (id == ARM_INS_MOVT && src.type == ARM_OP_IMM && dst >= 0 && known[dst]) {
        // MOVT replaces the upper half and needs the lower half known: after movw r0, #0x5678,
        // movt r0, #0x4001 gives 0x40015678.
        result = (*known[dst] & 0xFFFFu) | (static_cast<uint32_t>(src.imm) << 16);
      } else if (id == ARM_INS_LDR && src.type == ARM_OP_MEM && src.mem.base == ARM_REG_PC &&
                 src.mem.index == ARM_REG_INVALID && read_word) {
        // A literal's address counts from the instruction's address plus 4, rounded down to a
        // multiple of 4. At 0x1002 with offset 8 it is 0x1004 + 8 = 0x100C.
        const int32_t disp = src.subtracted ? -src.mem.disp : src.mem.disp;
        result = read_word(static_cast<uint32_t>(((at + 4) & ~3ull) + disp));
      }
      if (result) result_slot = dst;
    }
    MemAccess m;
    m.pc = static_cast<uint32_t>(at);
    m.text = std::string(insn->mnemonic) + " " + insn->op_str;
    bool found = false;
    for (unsigned i = 0; i < arm.op_count; ++i) {
      const cs_arm_op& op = arm.operands[i];
      if (op.type != ARM_OP_MEM) continue;
      m.base = coreRegister(op.mem.base);
      m.pc_relative = op.mem.base == ARM_REG_PC;
      if (op.mem.index != ARM_REG_INVALID) m.index = coreRegister(op.mem.index);
      m.scale = op.mem.scale;
      m.disp = op.mem.disp;
      m.lshift = static_cast<uint32_t>(op.mem.lshift);
      // A subtracted immediate is folded into the sign of disp, so that locate() can simply add
      // it. With an index register the displacement is left as it is.
      if (op.subtracted && !m.index) m.disp = -m.disp;
      m.post_indexed =
          (i + 1 < arm.op_count && arm.operands[i + 1].type == ARM_OP_IMM) ||
          (i + 1 < arm.op_count && arm.operands[i + 1].type == ARM_OP_REG && arm.writeback);
      if (id == ARM_INS_LDRD || id == ARM_INS_STRD)
        m.span = 8;
      else if (id == ARM_INS_LDRB || id == ARM_INS_STRB || id == ARM_INS_LDRSB || id == ARM_INS_TBB)
        m.span = 1;
      else if (id == ARM_INS_LDRH || id == ARM_INS_STRH || id == ARM_INS_LDRSH || id == ARM_INS_TBH)
        m.span = 2;
      found = true;
      break;
    }
    if (!found) {
      // Register-list transfers: PUSH/POP on SP, LDM/STM on their base.
      switch (id) {
        case ARM_INS_PUSH:
        case ARM_INS_VPUSH:
          m.base = Reg::Sp;
          // The words lie below the old SP: push {r4-r7, lr} has a span of 20, so with SP at
          // 0x20001000 the lowest address is 0x20000FEC.
          m.decrement_before = true;
          m.span = id == ARM_INS_VPUSH ? vfpListBytes(arm, 0) : 4 * regListCount(arm, 0);
          found = true;
          break;
        case ARM_INS_POP:
        case ARM_INS_VPOP:
          m.base = Reg::Sp;
          // A pop reads upwards from the current SP, so decrement_before is not set and the span
          // starts at the base itself.
          m.span = id == ARM_INS_VPOP ? vfpListBytes(arm, 0) : 4 * regListCount(arm, 0);
          found = true;
          break;
        case ARM_INS_LDM:
        case ARM_INS_STM:
        case ARM_INS_LDMDB:
        case ARM_INS_STMDB:
        case ARM_INS_VLDMIA:
        case ARM_INS_VSTMIA:
        case ARM_INS_VLDMDB:
        case ARM_INS_VSTMDB:
          if (arm.op_count > 0 && arm.operands[0].type == ARM_OP_REG) {
            m.base = coreRegister(arm.operands[0].reg);
            m.decrement_before = id == ARM_INS_LDMDB || id == ARM_INS_STMDB ||
                                 id == ARM_INS_VLDMDB || id == ARM_INS_VSTMDB;
            const bool vfp = insn->mnemonic[0] == 'v';
            m.span = vfp ? vfpListBytes(arm, 1) : 4 * regListCount(arm, 1);
            found = true;
          }
          break;
        default: break;
      }
    }
    if (found) {
      // locate() can filter by direction, which keeps a load and a store to the same address
      // apart.
      m.writes = isSingleStore(id) || id == ARM_INS_STRD || id == ARM_INS_STREXD ||
                 id == ARM_INS_PUSH || id == ARM_INS_VPUSH || id == ARM_INS_STM ||
                 id == ARM_INS_STMDB || id == ARM_INS_VSTMIA || id == ARM_INS_VSTMDB ||
                 id == ARM_INS_VSTR;
      // known still describes the state before this instruction, so ldr r0, [r0] gets the old r0.
      // A PC base is left out because locate() works it out from m.pc.
      if (m.base && !m.pc_relative && static_cast<unsigned>(*m.base) < 16)
        m.base_value = known[static_cast<unsigned>(*m.base)];
      if (m.index && static_cast<unsigned>(*m.index) < 16)
        m.index_value = known[static_cast<unsigned>(*m.index)];
      uint32_t regs = 0;
      if (!m.pc_relative) regs |= coreRegBit(m.base);
      regs |= coreRegBit(m.index);
      // Writing its own base back, the access leaves it stale once done.
      if ((written & regs) != 0) m.stale_from = m.pc;
      out.push_back(m);
      address_regs.push_back(regs);
    }
    // Old values are dropped before the new result is stored. The destination is normally among
    // the written registers, so the opposite order would erase the value just found.
    for (unsigned r = 0; r < 16; ++r) {
      if ((written >> r) & 1u) known[r].reset();
    }
    if (result_slot >= 0) known[result_slot] = result;
  }
  cs_free(insn, 1);
  // The first later instruction that overwrites a register of the address.
  for (size_t i = 0; i < out.size(); ++i) {
    // UINT32_MAX means not stale yet. An access that wrote back its own base has its mark already
    // and keeps it.
    if (out[i].stale_from != UINT32_MAX) continue;
    // writes is in address order, so the first match is the earliest overwrite. Without one the
    // mark stays at UINT32_MAX and the registers count as valid to the end of the block.
    for (const auto& [at, written] : writes) {
      if (at > out[i].pc && (written & address_regs[i]) != 0) {
        out[i].stale_from = at;
        break;
      }
    }
  }
  return out;
}

uint32_t CycleModel::locate(const std::vector<MemAccess>& accesses,
                            const std::function<uint32_t(Reg)>& reg, uint32_t address,
                            uint32_t fallback, std::optional<bool> write) {
  // The registers hold their values as the faulting instruction found them.
  // An earlier access may compute the same address from a register that an
  // instruction after it has since overwritten (a base reused in the block):
  // a match is a candidate when every earlier match went stale before it, and
  // the last candidate is the one that ran last.
  std::vector<uint32_t> matched;  // stale_from of the accesses that matched so far
  // Returned unchanged when no access covers the address.
  uint32_t found = fallback;
  for (const MemAccess& m : accesses) {
    if (write && *write != m.writes) continue;
    // A value fixed by the code takes precedence over the register, which may have been
    // overwritten between the access and the fault.
    const uint32_t base = m.pc_relative  ? ((m.pc + 4) & ~3u)
                          : m.base_value ? *m.base_value
                          : m.base       ? reg(*m.base)
                                         : 0;
    uint32_t lo = 0;
    if (m.decrement_before) {
      lo = base - m.span;
    } else if (m.post_indexed) {
      // The post-index step is applied after the transfer, so the access itself uses the plain
      // base.
      lo = base;
    } else {
      // Summing in 64 bits avoids signed overflow, and the cast back to 32 bits wraps as the
      // address space does: base 4 with displacement -8 gives 0xFFFFFFFC.
      int64_t ea = static_cast<int64_t>(base) + m.disp;
      if (m.index) {
        const uint32_t index = m.index_value ? *m.index_value : reg(*m.index);
        // The index is shifted and then multiplied by scale, which carries its sign. With base
        // 0x20000000, index 3, shift 2 and scale 1 the address is 0x2000000C.
        ea += static_cast<int64_t>(m.scale) * static_cast<int64_t>(index << m.lshift);
      }
      lo = static_cast<uint32_t>(ea);
    }
    // Comparing the distance from lo avoids computing lo + span, which could wrap at the top of
    // memory. A span of 0 is treated as one byte.
    if (!(address >= lo && address - lo < std::max<uint32_t>(m.span, 1))) continue;
    bool earlier_all_stale = true;
    // Say loads at 0x100 and 0x104 both match. If the first one's base was overwritten at 0x102,
    // its match is explained by the new value and 0x104 wins. If it was not overwritten, the
    // access at 0x100 would have met the address first and remains the answer.
    for (uint32_t stale_from : matched) earlier_all_stale &= stale_from < m.pc;
    if (earlier_all_stale) found = m.pc;
    // Recorded even when this match was not chosen, because it can still rule out a later one.
    matched.push_back(m.stale_from);
  }
  return found;
}

std::string CycleModel::disassemble(const uint8_t* code, uint32_t address, uint32_t size) const {
  csh h = toHandle(handle_);
  cs_insn* insn = cs_malloc(h);
  const uint8_t* p = code;
  size_t left = size;
  uint64_t pc = address;
  std::string text;
  // Decodes a single instruction, however large size is. Bytes that do not decode give an empty
  // string.
  if (cs_disasm_iter(h, &p, &left, &pc, insn))
    text = std::string(insn->mnemonic) + " " + insn->op_str;
  cs_free(insn, 1);
  return text;
}

}  // namespace huectl::sim
