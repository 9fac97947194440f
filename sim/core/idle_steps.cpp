/*
 * Works out how many further passes over a recorded sequence of flash blocks would compute the
 * same flags from the pass's counters as the watched pass did. passes() walks the blocks in order;
 * decode() disassembles each with Capstone, and describe() reduces each instruction to register
 * masks plus, for immediate steps and compares, its operands. A running offset per counter is
 * checked against the recorded register values, while flag results become tests replayed for later
 * passes. Decoded blocks stay cached between calls, so forgetCode() must follow a change to the
 * code.
 */
#include "core/idle_steps.h"

#include <capstone/capstone.h>

#include <optional>
#include <stdexcept>

#include "core/device.h"

namespace huectl::sim {

namespace {

csh toHandle(uintptr_t h) { return static_cast<csh>(h); }

// r must be 0 to 15; thumbRegister() can give -1, so its result is tested before it comes here.
uint16_t bit(int r) { return static_cast<uint16_t>(1u << r); }

// A shifted register is turned down because the flags are later computed from the bare register
// value.
bool plainRegister(const cs_arm_op& op) {
  return op.type == ARM_OP_REG && op.shift.type == ARM_SFT_INVALID && thumbRegister(op.reg) >= 0;
}

// "r<n>" and what follows.
std::string named(int r, const char* what) {
  std::string s(1, 'r');
  s.append(std::to_string(r));
  s.append(what);
  return s;
}

}  // namespace

IdleSteps::IdleSteps() {
  csh h = 0;
  if (cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &h) != CS_ERR_OK)
    throw std::runtime_error("capstone: cannot open a Thumb disassembler");
  // describe() reads insn.detail, which Capstone fills in only with this option on.
  cs_option(h, CS_OPT_DETAIL, CS_OPT_ON);
  handle_ = static_cast<uintptr_t>(h);
}

IdleSteps::~IdleSteps() {
  csh h = toHandle(handle_);
  cs_close(&h);
}

void IdleSteps::forgetCode(uint32_t address, uint32_t size) {
  // An instruction starting up to 2 bytes before the range reaches into it.
  const uint64_t hi = static_cast<uint64_t>(address) + size;
  // The 2-byte margin also drops a block that ends right at the change: one at 0x100 of 8 bytes
  // goes for a change at 0x108 (0x10a > 0x108) but stays for one at 0x10a.
  std::erase_if(blocks_, [&](const auto& e) {
    const uint64_t begin = e.first, end = begin + e.second.size;
    return begin < hi && end + 2 > address;
  });
}

// Holds one entry per start address, so asking for another size replaces it. A block that fails to
// decode is cached too, with no instructions, and stays so until forgetCode() drops it.
const IdleSteps::Block& IdleSteps::decode(uint32_t address, uint32_t size, const Memory& memory) {
  if (const auto it = blocks_.find(address); it != blocks_.end() && it->second.size == size)
    return it->second;
  Block block;
  block.size = size;
  // The sum is taken in 64 bits so that an address near 2^32 cannot wrap round and pass the flash
  // limit.
  const uint8_t* code = static_cast<uint64_t>(address) + size <= memory::kFlashSize
                            ? memory.at(address, size)
                            : nullptr;
  csh h = toHandle(handle_);
  cs_insn* insns = nullptr;
  const size_t n = code != nullptr ? cs_disasm(h, code, size, address, 0, &insns) : 0;
  uint32_t decoded = 0;
  for (size_t i = 0; i < n; ++i) {
    Insn in;
    if (!describe(insns[i], &in)) break;
    block.insns.push_back(in);
    decoded += in.size;
  }
  if (n > 0) cs_free(insns, n);
  // Capstone stops at the first bytes it cannot decode, and an instruction cut off by the block's
  // end also leaves the total short. A partial list would hide counter uses, so none is kept.
  if (decoded != size) block.insns.clear();  // something in it cannot be decoded
  return blocks_[address] = std::move(block);
}

// Returns false only when the register lists are unavailable. An instruction that is neither step
// nor compare still succeeds, and its masks let passes() refuse it if it touches a counter.
bool IdleSteps::describe(const cs_insn& insn, Insn* result) const {
  csh h = toHandle(handle_);
  Insn& out = *result;
  out.size = static_cast<uint8_t>(insn.size);
  const cs_arm& arm = insn.detail->arm;
  out.conditional = arm.cc != ARM_CC_AL && arm.cc != ARM_CC_INVALID;
  out.sets_flags = arm.update_flags;
  cs_regs read, write;
  uint8_t nread = 0, nwrite = 0;
  if (cs_regs_access(h, &insn, read, &nread, write, &nwrite) != CS_ERR_OK) return false;
  for (uint8_t i = 0; i < nread; ++i)
    if (const int r = thumbRegister(read[i]); r >= 0) out.reads |= bit(r);
  for (uint8_t i = 0; i < nwrite; ++i)
    if (const int r = thumbRegister(write[i]); r >= 0) out.writes |= bit(r);
  const unsigned id = insn.id;
  const bool add = id == ARM_INS_ADD || id == ARM_INS_ADDW;
  const bool sub = id == ARM_INS_SUB || id == ARM_INS_SUBW;
  // Both spellings of a step are taken, "adds r3, #1" and "adds r3, r3, #1"; with a different
  // source register it is no step of r3.
  if ((add || sub) && (arm.op_count == 2 || arm.op_count == 3) &&
      arm.operands[arm.op_count - 1].type == ARM_OP_IMM && plainRegister(arm.operands[0]) &&
      (arm.op_count == 2 ||
       (plainRegister(arm.operands[1]) && arm.operands[1].reg == arm.operands[0].reg))) {
    out.kind = Insn::Kind::Step;
    out.op = add ? FlagSource::Kind::Add : FlagSource::Kind::Sub;
    out.rd = out.rn = static_cast<int8_t>(thumbRegister(arm.operands[0].reg));
    out.imm = static_cast<uint32_t>(arm.operands[arm.op_count - 1].imm);
  } else if ((id == ARM_INS_CMP || id == ARM_INS_CMN) && arm.op_count == 2 &&
             plainRegister(arm.operands[0]) &&
             (plainRegister(arm.operands[1]) || arm.operands[1].type == ARM_OP_IMM)) {
    out.kind = Insn::Kind::Compare;
    out.op = id == ARM_INS_CMP ? FlagSource::Kind::Sub : FlagSource::Kind::Add;
    out.rn = static_cast<int8_t>(thumbRegister(arm.operands[0].reg));
    if (arm.operands[1].type == ARM_OP_REG)
      out.rm = static_cast<int8_t>(thumbRegister(arm.operands[1].reg));
    else
      out.imm = static_cast<uint32_t>(arm.operands[1].imm);
  }
  return true;
}

// Returns how many passes after the watched one, up to max, repeat its flags. Zero can mean a
// refusal, which sets why, or that the very next pass differs, which leaves why alone.
uint64_t IdleSteps::passes(const Pass& pass, const Memory& memory, uint64_t max, std::string* why) {
  const auto refuse = [&](const std::string& reason) -> uint64_t {
    if (why != nullptr) *why = reason;
    return 0;
  };
  const Ranges& blocks = *pass.blocks;
  if (pass.at_block->size() != blocks.size() || pass.counters == 0 || (pass.counters >> 13) != 0)
    return refuse("no pass of counters recorded");
  // The flags each use of a counter computes, as a function of the pass
  // (0: the one watched).
  struct Test {
    FlagSource::Kind kind;
    Affine x, y;
  };
  std::vector<Test> tests;
  std::array<uint32_t, 13> offset{};  // a counter's value here less its value at the head
  const auto skipped = [&](uint32_t a) {
    for (const auto& [lo, n] : *pass.skipped)
      if (a >= lo && a - lo < n) return true;
    return false;
  };
  for (size_t i = 0; i < blocks.size(); ++i) {
    const auto [address, size] = blocks[i];
    const std::optional<Core>& at = (*pass.at_block)[i];
    // Catches a counter altered by something the walk did not account for, wherever registers were
    // recorded at the block.
    for (int r = 0; r < 13 && at; ++r) {
      if ((pass.counters & bit(r)) != 0 && (*at)[r] != pass.start[r] + offset[r])
        return refuse(named(r, " changes other than by its step"));
    }
    uint16_t written = 0;  // within this block, before the instruction
    // A counter's value, or a register's that the pass does not step as the
    // block found it, at this point of the pass.
    const auto value = [&](int r) -> std::optional<Affine> {
      if ((pass.counters & bit(r)) != 0) return Affine{pass.start[r] + offset[r], pass.step[r]};
      if (r >= 13 || (written & bit(r)) != 0 || !at) return std::nullopt;
      // Step 0 relies on the register holding this same value at this block in every pass.
      return Affine{(*at)[r], 0};
    };
    const Block& block = decode(address, size, memory);
    if (block.insns.empty())
      return refuse("an instruction that cannot be decoded in " + hex32(address));
    uint32_t a = address;
    for (const Insn& insn : block.insns) {
      const Insn* in = &insn;
      if (((in->reads | in->writes) & pass.counters) != 0) {
        const std::string where = " at " + hex32(a);
        if (skipped(a))
          return refuse("a counter is used in a loop skipped within the pass" + where);
        // It might not execute in every pass, so its effect on the offset is not fixed.
        if (in->conditional) return refuse("a conditional instruction uses a counter" + where);
        if (in->kind == Insn::Kind::Step && (pass.counters & bit(in->rd)) != 0 &&
            (in->reads & pass.counters) == bit(in->rd) &&
            (in->writes & pass.counters) == bit(in->rd)) {
          const Affine x = *value(in->rd);
          // The test takes the counter's value before the step, as the instruction does, so it
          // must be recorded before offset moves.
          if (in->sets_flags) tests.push_back({in->op, x, Affine{in->imm, 0}});
          offset[in->rd] += in->op == FlagSource::Kind::Add ? in->imm : 0u - in->imm;
        } else if (in->kind == Insn::Kind::Compare && (in->writes & pass.counters) == 0) {
          const std::optional<Affine> x = value(in->rn);
          const std::optional<Affine> y = in->rm >= 0 ? value(in->rm) : Affine{in->imm, 0};
          if (!x || !y) return refuse("a compare's other operand changes within its block" + where);
          tests.push_back({in->op, *x, *y});
        } else {
          return refuse("a counter is used other than by its step or a compare" + where);
        }
      }
      // Updated after the instruction is handled, since its own operands are read before it
      // writes.
      written |= in->writes;
      a += in->size;
    }
  }
  // The offsets must add up to the whole step modulo 2^32, or the next pass would not start at
  // start + step.
  for (int r = 0; r < 13; ++r) {
    if ((pass.counters & bit(r)) != 0 && offset[r] != pass.step[r])
      return refuse(named(r, " steps by other than its steps in the pass"));
  }
  std::vector<uint32_t> seen;
  seen.reserve(tests.size());
  for (const Test& t : tests) seen.push_back(arithmeticFlags(t.kind, t.x.at(0), t.y.at(0)));
  // With r3 at 5, step -1 and "subs r3, #1", pass 0 computes 5 - 1. Passes 1 to 3 give the same
  // flags, but k = 4 computes 1 - 1 and sets Z, so the result is 3.
  for (uint64_t k = 1; k <= max; ++k) {
    for (size_t i = 0; i < tests.size(); ++i) {
      if (arithmeticFlags(tests[i].kind, tests[i].x.at(k), tests[i].y.at(k)) != seen[i])
        return k - 1;
    }
    if (tests.empty()) return max;
  }
  return max;
}

}  // namespace huectl::sim
