/*
 * Proves that a loop in read-only Thumb code repeats the same path for some number of passes, and
 * describes what those passes do in closed form. LoopAnalyser::analyse interprets one pass from
 * the machine's current state to find the path and to guess how much each register and RAM
 * location moves. It then interprets that path again on values of the form base + k * step to
 * prove the guess for pass k. The recorded branch conditions are solved for the first pass that
 * would go another way. Decoded instructions and finished proofs are cached until forgetCode drops
 * them.
 */
#include "core/fastforward.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace huectl::sim {

namespace {

constexpr unsigned kPc = 15;
constexpr const char* kRegNames[15] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                       "r8", "r9", "r10", "r11", "r12", "sp", "lr"};
// Bounds the discovery run, which would otherwise follow code that never comes back to the head
// without end. Inner loops count once for each time round, since the path is a flat list.
constexpr size_t kMaxPathInstructions = 64;
// The largest value, so that taking the minimum with any real step count discards it.
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

csh toHandle(uintptr_t h) { return static_cast<csh>(h); }

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// Width 4 is handled apart because shifting a 32-bit value by 32 is undefined in C++. Width 1
// gives 0xFF and width 2 gives 0xFFFF.
uint32_t widthMask(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

// Condition codes, in capstone's order (ARM_CC_EQ = 1 ... ARM_CC_AL = 15).
bool conditionHolds(unsigned cc, uint32_t nzcv) {
  // The flags sit where the processor's status register has them: N in bit 31, Z in 30, C in 29
  // and V in 28.
  const bool n = (nzcv >> 31) & 1, z = (nzcv >> 30) & 1, c = (nzcv >> 29) & 1, v = (nzcv >> 28) & 1;
  switch (cc) {
    case ARM_CC_EQ: return z;
    case ARM_CC_NE: return !z;
    case ARM_CC_HS: return c;
    case ARM_CC_LO: return !c;
    case ARM_CC_MI: return n;
    case ARM_CC_PL: return !n;
    case ARM_CC_VS: return v;
    case ARM_CC_VC: return !v;
    case ARM_CC_HI: return c && !z;
    case ARM_CC_LS: return !c || z;
    case ARM_CC_GE: return n == v;
    case ARM_CC_LT: return n != v;
    case ARM_CC_GT: return !z && n == v;
    case ARM_CC_LE: return z || n != v;
    default: return true;
  }
}

// The flags are tracked in two groups, N with Z and C with V, because moves, multiplies and bit
// operations replace only the first. HI, LS and the signed comparisons need both groups, so they
// appear here and in readsCv.
bool readsNz(unsigned cc) {
  return cc == ARM_CC_EQ || cc == ARM_CC_NE || cc == ARM_CC_MI || cc == ARM_CC_PL ||
         cc == ARM_CC_HI || cc == ARM_CC_LS || cc == ARM_CC_GE || cc == ARM_CC_LT ||
         cc == ARM_CC_GT || cc == ARM_CC_LE;
}
bool readsCv(unsigned cc) {
  return cc == ARM_CC_HS || cc == ARM_CC_LO || cc == ARM_CC_VS || cc == ARM_CC_VC ||
         cc == ARM_CC_HI || cc == ARM_CC_LS || cc == ARM_CC_GE || cc == ARM_CC_LT ||
         cc == ARM_CC_GT || cc == ARM_CC_LE;
}

// The flags as pass k leaves them. Each group is computed from its own source, and a group whose
// source is Unchanged keeps its bits from before. After a CMP followed by a MOVS, for instance, C
// and V come from the compare while N and Z come from the moved value.
uint32_t flagsAt(const FlagSource& nz, const FlagSource& cv, uint64_t k, uint32_t before) {
  uint32_t out = before & 0xF0000000u;
  if (nz.kind != FlagSource::Kind::Unchanged) {
    const uint32_t f = arithmeticFlags(nz.kind, nz.x.at(k), nz.y.at(k));
    out = (out & 0x30000000u) | (f & 0xC0000000u);
  }
  if (cv.kind != FlagSource::Kind::Unchanged) {
    const uint32_t f = arithmeticFlags(cv.kind, cv.x.at(k), cv.y.at(k));
    out = (out & 0xC0000000u) | (f & 0x30000000u);
  }
  return out;
}

// Steps t >= 1 until a value that is l0 now and changes by c per step reaches
// or passes threshold t0, or leaves it when it is there now.
uint64_t stepsToThreshold(int64_t l0, int64_t c, int64_t t0) {
  if (c == 0) return kNever;
  // Standing on the threshold counts as a region of its own, left by the very next step. This is
  // how Z going from set to clear is noticed as well as from clear to set.
  if (l0 == t0) return 1;
  // Rounds up, so a value that jumps over the threshold is caught on the first step beyond it.
  // With l0 = 10, c = -4 and t0 = 0 the mirrored line below gives (10 + 4 - 1) / 4 = 3, where the
  // value is -2.
  if (c > 0 && t0 > l0) return static_cast<uint64_t>((t0 - l0 + c - 1) / c);
  if (c < 0 && t0 < l0) return static_cast<uint64_t>((l0 - t0 + (-c) - 1) / (-c));
  return kNever;
}

// Steps until a value wraps, read as unsigned and as signed.
uint64_t stepsToWrap(uint32_t value, int64_t c) {
  if (c == 0) return kNever;
  const int64_t u = value, s = static_cast<int32_t>(value);
  uint64_t tu, ts;
  if (c > 0) {
    // The steps that still fit, plus the one that goes over. For value 0xFFFFFFFE and c = 1 this
    // is 1 / 1 + 1 = 2, the step at which the value becomes 0.
    tu = static_cast<uint64_t>((0xFFFFFFFFll - u) / c + 1);
    ts = static_cast<uint64_t>((0x7FFFFFFFll - s) / c + 1);
  } else {
    tu = static_cast<uint64_t>(u / (-c) + 1);
    ts = static_cast<uint64_t>((s + 0x80000000ll) / (-c) + 1);
  }
  return std::min(tu, ts);
}

// Passes after pass k before the flags of s may next differ from those at k.
// Until an operand wraps, x +- y is linear in the pass number as a plain
// integer, read unsigned (U) and signed (S); N, Z, C and V depend only on
// where U stands against 0 and 2^32 and S against -2^31, 0 and 2^31.
uint64_t nextChange(const FlagSource& s, uint64_t k) {
  // A group the pass does not set is the same in every pass, so it never bounds the answer.
  if (s.kind == FlagSource::Kind::Unchanged) return kNever;
  const uint32_t x = s.x.at(k), y = s.y.at(k);
  // Steps are stored modulo 2^32 and read here as signed, so 0xFFFFFFFF is a step of -1. Read as
  // unsigned, a down counter would seem to wrap at once.
  const int64_t cx = static_cast<int32_t>(s.x.step), cy = static_cast<int32_t>(s.y.step);
  // The result may be earlier than a real change but must not be later: the caller evaluates the
  // flags again at the pass returned and goes on if nothing differs. For SUBS r0, #1 with r0 = 10,
  // x is 10 with step -1 and y is 1. The wrap is 11 steps away, the difference 9 reaches 0 after
  // 9, and 9 is returned.
  uint64_t t = std::min(stepsToWrap(x, cx), stepsToWrap(y, cy));
  const bool sub = s.kind == FlagSource::Kind::Sub;
  const int64_t c = sub ? cx - cy : cx + cy;
  const int64_t u = sub ? int64_t{x} - int64_t{y} : int64_t{x} + int64_t{y};
  const int64_t sv = sub ? int64_t{static_cast<int32_t>(x)} - static_cast<int32_t>(y)
                         : int64_t{static_cast<int32_t>(x)} + static_cast<int32_t>(y);
  for (int64_t th : {int64_t{0}, int64_t{1} << 32}) t = std::min(t, stepsToThreshold(u, c, th));
  for (int64_t th : {-(int64_t{1} << 31), int64_t{0}, int64_t{1} << 31})
    t = std::min(t, stepsToThreshold(sv, c, th));
  return t;
}

}  // namespace

// Maps capstone's register numbers to 0-15. Anything else, such as a floating-point or status
// register, gives -1, which the decoder's callers turn into a refusal.
int thumbRegister(int cs_reg) {
  if (cs_reg >= ARM_REG_R0 && cs_reg <= ARM_REG_R12) return cs_reg - ARM_REG_R0;
  switch (cs_reg) {
    case ARM_REG_SP: return 13;
    case ARM_REG_LR: return 14;
    case ARM_REG_PC: return 15;
    default: return -1;
  }
}

// N, Z, C and V of x + y or x - y as the processor sets them. On a subtraction C means that no
// borrow occurred, so 5 - 5 gives Z and C, 0x60000000. On an addition 0x7FFFFFFF + 1 gives N and
// V, 0x90000000.
uint32_t arithmeticFlags(FlagSource::Kind kind, uint32_t x, uint32_t y) {
  uint32_t r = 0;
  bool c = false, v = false;
  if (kind == FlagSource::Kind::Sub) {
    r = x - y;
    c = x >= y;
    v = (((x ^ y) & (x ^ r)) >> 31) != 0;
  } else {
    r = x + y;
    // An unsigned sum that wrapped is smaller than either operand, which is exactly when a carry
    // came out.
    c = r < x;
    v = ((~(x ^ y) & (x ^ r)) >> 31) != 0;
  }
  return (r & 0x80000000u) | (r == 0 ? 1u << 30 : 0u) | (c ? 1u << 29 : 0u) | (v ? 1u << 28 : 0u);
}

// ---------------------------------------------------------------- decoding

struct LoopAnalyser::Op {
  // A decoded instruction reduced to what Pass::step needs. A register field of -1 means that the
  // operand is absent. An instruction that cannot be modelled stays Unsupported, with the reason
  // in why, and is refused only when a pass reaches it.
  enum class Kind : uint8_t {
    Unsupported,
    Nop,
    Mov,
    Mvn,
    Movt,
    Add,
    Sub,
    Rsb,
    Mul,
    Lsl,
    Lsr,
    Asr,
    And,
    Orr,
    Eor,
    Bic,
    Extend,  // UXTB, UXTH, SXTB, SXTH
    Cmp,
    Cmn,
    Load,
    Store,
    Branch,  // B, Bcc
    Cbz,
    Cbnz,
  };
  Kind kind = Kind::Unsupported;
  uint32_t address = 0;
  uint8_t size = 2;
  bool sets_flags = false;
  // For a store rd is the register whose value is written, not a destination. CBZ and CBNZ keep
  // the register they test in rn.
  int8_t rd = -1, rn = -1, rm = -1;
  bool has_imm = false;
  uint32_t imm = 0;
  // Memory operand: [base + disp] or [base + (index << lshift)].
  int8_t base = -1, index = -1;
  int32_t disp = 0;
  uint8_t lshift = 0;
  uint8_t width = 4;
  bool sign_extend = false;
  unsigned cc = ARM_CC_AL;
  uint32_t target = 0;
  std::string text;
  std::string why;  // for Unsupported
};

LoopAnalyser::LoopAnalyser() : scratch_(std::make_unique<Scratch>()) {
  csh h = 0;
  if (cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &h) != CS_ERR_OK)
    throw std::runtime_error("capstone: cannot open the Thumb decoder");
  // decode reads insn->detail, which capstone fills in only with this option on.
  cs_option(h, CS_OPT_DETAIL, CS_OPT_ON);
  handle_ = static_cast<uintptr_t>(h);
}

LoopAnalyser::~LoopAnalyser() {
  csh h = toHandle(handle_);
  cs_close(&h);
}

namespace {

using Op = LoopAnalyser::Op;
using Kind = Op::Kind;

bool plainReg(const cs_arm_op& o) {
  return o.type == ARM_OP_REG && (o.shift.type == ARM_SFT_INVALID || o.shift.value == 0);
}

// rd, rn, rm/imm from the usual two- and three-operand forms.
bool dataOperands(const cs_arm& arm, Op& op) {
  // The two-operand form uses its first register as both destination and left operand: "adds r0,
  // #1" becomes rd = r0, rn = r0, imm = 1. With three operands the middle one is rn. Shifted
  // registers are refused because Pass applies no shift to an operand.
  if (arm.op_count < 2 || arm.op_count > 3) return false;
  for (unsigned i = 0; i < arm.op_count; ++i) {
    const cs_arm_op& o = arm.operands[i];
    if (o.type == ARM_OP_REG && !plainReg(o)) return false;
    if (o.type != ARM_OP_REG && o.type != ARM_OP_IMM) return false;
  }
  if (arm.operands[0].type != ARM_OP_REG) return false;
  op.rd = static_cast<int8_t>(thumbRegister(arm.operands[0].reg));
  const cs_arm_op& a = arm.operands[arm.op_count == 2 ? 0 : 1];
  const cs_arm_op& b = arm.operands[arm.op_count - 1];
  if (a.type != ARM_OP_REG) return false;
  op.rn = static_cast<int8_t>(thumbRegister(a.reg));
  if (b.type == ARM_OP_IMM) {
    op.has_imm = true;
    op.imm = static_cast<uint32_t>(b.imm);
  } else {
    op.rm = static_cast<int8_t>(thumbRegister(b.reg));
    if (op.rm < 0) return false;
  }
  return op.rd >= 0 && op.rn >= 0;
}

// The 's' of "adds", "movs.w", ...: whether the mnemonic sets the flags.
bool mnemonicSetsFlags(const char* mnemonic, size_t base_length) {
  // The base length tells a suffix from the name itself: "adds" with base 3 has its 's' at index
  // 3, while "add.w" has a dot there and a bare "add" has nothing.
  return std::strlen(mnemonic) > base_length && mnemonic[base_length] == 's';
}

}  // namespace

const LoopAnalyser::Op* LoopAnalyser::decode(uint32_t address, const LoopMachine& machine) {
  auto it = ops_.find(address);
  // Failures are cached as well, so a refused address is not decoded again. The map owns each Op
  // through a unique_ptr, so the returned pointer stays good while other entries are added and
  // ends when forgetCode erases its entry.
  if (it != ops_.end()) return it->second.get();
  auto op = std::make_unique<Op>();
  op->address = address;
  const uint8_t* code = machine.rom(address, 4);
  size_t avail = 4;
  // The last halfword of the readable code has no four bytes after it but may still hold a
  // two-byte instruction.
  if (code == nullptr) {
    code = machine.rom(address, 2);
    avail = 2;
  }
  if (code == nullptr) {
    op->why = "code at " + hex(address) + " is not in read-only memory";
    Op* raw = op.get();
    ops_.emplace(address, std::move(op));
    return raw;
  }
  csh h = toHandle(handle_);
  cs_insn* insn = cs_malloc(h);
  const uint8_t* p = code;
  uint64_t pc = address;
  // capstone advances the pointer, the size and the address it is given, so it works on local
  // copies.
  if (!cs_disasm_iter(h, &p, &avail, &pc, insn)) {
    op->why = "undecodable instruction at " + hex(address);
    cs_free(insn, 1);
    Op* raw = op.get();
    ops_.emplace(address, std::move(op));
    return raw;
  }
  op->size = static_cast<uint8_t>(insn->size);
  op->text = hex(address);
  op->text.append(": ").append(insn->mnemonic);
  if (insn->op_str[0] != '\0') op->text.append(" ").append(insn->op_str);
  const cs_arm& arm = insn->detail->arm;
  // Instructions without a condition are stored as AL, which lets later code test for one value
  // only.
  op->cc = arm.cc == ARM_CC_INVALID ? ARM_CC_AL : arm.cc;
  const unsigned id = insn->id;
  Kind kind = Kind::Unsupported;
  size_t base_len = 0;  // length of the mnemonic's base, for the 's' suffix
  bool ok = true;
  switch (id) {
    case ARM_INS_NOP: kind = Kind::Nop; break;
    case ARM_INS_MOV:
    case ARM_INS_MVN:
    case ARM_INS_MOVW:
    case ARM_INS_MOVT:
      kind = id == ARM_INS_MVN ? Kind::Mvn : id == ARM_INS_MOVT ? Kind::Movt : Kind::Mov;
      base_len = id == ARM_INS_MOVW || id == ARM_INS_MOVT ? 4 : 3;
      ok = arm.op_count == 2 && arm.operands[0].type == ARM_OP_REG &&
           (plainReg(arm.operands[1]) || arm.operands[1].type == ARM_OP_IMM);
      if (ok) {
        op->rd = static_cast<int8_t>(thumbRegister(arm.operands[0].reg));
        if (arm.operands[1].type == ARM_OP_IMM) {
          op->has_imm = true;
          op->imm = static_cast<uint32_t>(arm.operands[1].imm);
        } else {
          op->rm = static_cast<int8_t>(thumbRegister(arm.operands[1].reg));
          ok = op->rm >= 0;
        }
        ok = ok && op->rd >= 0;
      }
      break;
    case ARM_INS_ADD:
    case ARM_INS_ADDW:
    case ARM_INS_SUB:
    case ARM_INS_SUBW:
    case ARM_INS_RSB:
    case ARM_INS_MUL:
    case ARM_INS_LSL:
    case ARM_INS_LSR:
    case ARM_INS_ASR:
    case ARM_INS_AND:
    case ARM_INS_ORR:
    case ARM_INS_EOR:
    case ARM_INS_BIC:
      switch (id) {
        case ARM_INS_ADD:
        case ARM_INS_ADDW: kind = Kind::Add; break;
        case ARM_INS_SUB:
        case ARM_INS_SUBW: kind = Kind::Sub; break;
        case ARM_INS_RSB: kind = Kind::Rsb; break;
        case ARM_INS_MUL: kind = Kind::Mul; break;
        case ARM_INS_LSL: kind = Kind::Lsl; break;
        case ARM_INS_LSR: kind = Kind::Lsr; break;
        case ARM_INS_ASR: kind = Kind::Asr; break;
        case ARM_INS_AND: kind = Kind::And; break;
        case ARM_INS_ORR: kind = Kind::Orr; break;
        case ARM_INS_EOR: kind = Kind::Eor; break;
        default: kind = Kind::Bic; break;
      }
      base_len = id == ARM_INS_ADDW || id == ARM_INS_SUBW ? 4 : 3;
      ok = dataOperands(arm, *op);
      break;
    case ARM_INS_UXTB:
    case ARM_INS_UXTH:
    case ARM_INS_SXTB:
    case ARM_INS_SXTH:
      kind = Kind::Extend;
      ok = arm.op_count == 2 && plainReg(arm.operands[0]) && plainReg(arm.operands[1]);
      if (ok) {
        op->rd = static_cast<int8_t>(thumbRegister(arm.operands[0].reg));
        op->rm = static_cast<int8_t>(thumbRegister(arm.operands[1].reg));
        op->width = (id == ARM_INS_UXTB || id == ARM_INS_SXTB) ? 1 : 2;
        op->sign_extend = id == ARM_INS_SXTB || id == ARM_INS_SXTH;
        ok = op->rd >= 0 && op->rm >= 0;
      }
      break;
    case ARM_INS_CMP:
    case ARM_INS_CMN:
      kind = id == ARM_INS_CMP ? Kind::Cmp : Kind::Cmn;
      ok = arm.op_count == 2 && plainReg(arm.operands[0]) &&
           (plainReg(arm.operands[1]) || arm.operands[1].type == ARM_OP_IMM);
      if (ok) {
        op->rn = static_cast<int8_t>(thumbRegister(arm.operands[0].reg));
        if (arm.operands[1].type == ARM_OP_IMM) {
          op->has_imm = true;
          op->imm = static_cast<uint32_t>(arm.operands[1].imm);
        } else {
          op->rm = static_cast<int8_t>(thumbRegister(arm.operands[1].reg));
          ok = op->rm >= 0;
        }
        ok = ok && op->rn >= 0;
      }
      op->sets_flags = true;
      break;
    case ARM_INS_LDR:
    case ARM_INS_LDRB:
    case ARM_INS_LDRH:
    case ARM_INS_LDRSB:
    case ARM_INS_LDRSH:
    case ARM_INS_STR:
    case ARM_INS_STRB:
    case ARM_INS_STRH: {
      const bool store = id == ARM_INS_STR || id == ARM_INS_STRB || id == ARM_INS_STRH;
      kind = store ? Kind::Store : Kind::Load;
      op->width = (id == ARM_INS_LDRB || id == ARM_INS_STRB || id == ARM_INS_LDRSB)   ? 1
                  : (id == ARM_INS_LDRH || id == ARM_INS_STRH || id == ARM_INS_LDRSH) ? 2
                                                                                      : 4;
      op->sign_extend = id == ARM_INS_LDRSB || id == ARM_INS_LDRSH;
      // Writeback forms are refused because they also change the base register, which load and
      // store do not model.
      ok = !arm.writeback && arm.op_count == 2 && plainReg(arm.operands[0]) &&
           arm.operands[1].type == ARM_OP_MEM;
      if (ok) {
        op->rd = static_cast<int8_t>(thumbRegister(arm.operands[0].reg));
        const arm_op_mem& m = arm.operands[1].mem;
        op->base = static_cast<int8_t>(thumbRegister(m.base));
        op->index = m.index == ARM_REG_INVALID ? -1 : static_cast<int8_t>(thumbRegister(m.index));
        op->disp = m.disp;
        if (arm.operands[1].subtracted && op->index < 0) op->disp = -op->disp;
        op->lshift = static_cast<uint8_t>(m.lshift);
        // Loading into the PC would be a jump, so rd may not be the PC. An index must be a core
        // register that is added: address() knows no subtracted index.
        ok = op->rd >= 0 && op->rd != static_cast<int8_t>(kPc) && op->base >= 0 &&
             (m.index == ARM_REG_INVALID ||
              (op->index >= 0 && op->index < 15 && m.scale == 1 && !arm.operands[1].subtracted));
      }
      break;
    }
    case ARM_INS_B:
      kind = Kind::Branch;
      ok = arm.op_count == 1 && arm.operands[0].type == ARM_OP_IMM;
      if (ok) op->target = static_cast<uint32_t>(arm.operands[0].imm);
      break;
    case ARM_INS_CBZ:
    case ARM_INS_CBNZ:
      kind = id == ARM_INS_CBZ ? Kind::Cbz : Kind::Cbnz;
      ok = arm.op_count == 2 && plainReg(arm.operands[0]) && arm.operands[1].type == ARM_OP_IMM;
      if (ok) {
        op->rn = static_cast<int8_t>(thumbRegister(arm.operands[0].reg));
        op->target = static_cast<uint32_t>(arm.operands[1].imm);
        ok = op->rn >= 0 && op->rn < 15;
      }
      break;
    default:
      op->why = "unsupported instruction " + op->text;
      ok = false;
      break;
  }
  if (ok && base_len > 0) {
    // The decoder's flag bit and the mnemonic must agree.
    op->sets_flags = arm.update_flags;
    if (mnemonicSetsFlags(insn->mnemonic, base_len) != arm.update_flags) ok = false;
  }
  // Only plain branches may change the PC; a write to it is a jump.
  if (ok && kind != Kind::Branch && kind != Kind::Cbz && kind != Kind::Cbnz && kind != Kind::Cmp &&
      kind != Kind::Cmn && kind != Kind::Store && op->rd == 15)
    ok = false;
  // Whether such an instruction runs depends on the flags of each pass, and only branches are
  // recorded as conditions to be solved. Accepting it would apply its effect in passes that skip
  // it.
  if (ok && op->cc != ARM_CC_AL && kind != Kind::Branch) ok = false;  // inside an IT block
  if (ok) {
    op->kind = kind;
  } else if (op->why.empty()) {
    op->why = "unsupported form " + op->text;
  }
  cs_free(insn, 1);
  Op* raw = op.get();
  ops_.emplace(address, std::move(op));
  return raw;
}

// ---------------------------------------------------------------- interpreting

namespace {

// One register or RAM cell during a pass. Only a location that is read before it is written
// carries a value from one pass to the next, so only such locations have to be shown to move by a
// fixed step. One that is written first may end with any value.
struct Location {
  Affine init;   // the value at the head of pass k
  Affine value;  // after the last write in this pass
  bool read_first = false;
  bool written = false;
  Affine current() const { return written ? value : init; }
};

struct MemoryLocation {
  uint32_t address;
  uint8_t width;
  Location loc;
};

// A conditional branch as the pass met it. It holds copies of the flag sources in force at that
// point, since later instructions may replace them before the pass ends.
struct Check {
  FlagSource nz, cv;
  unsigned cc;
  bool taken;
};

// One pass over the loop on values base + k * step. In the discovery run
// every step is 0 and the branches are decided as they come; in the proof run
// the path is given.
class Pass {
 public:
  // Starts again from the machine's state, keeping the buffers.
  void reset(const LoopMachine& m, uint32_t flags_before) {
    // Leaves start, loaded and steps alone, which analyse sets after this call. The memory step
    // guesses are cleared here, so they have to be filled in after the reset.
    m_ = &m;
    flags_before_ = flags_before;
    regs = {};
    mem.clear();
    nz = cv = FlagSource{};
    nz_set = cv_set = nz_read_live = cv_read_live = false;
    checks.clear();
    why.clear();
    mem_steps.clear();
  }

  std::array<Location, 15> regs{};
  std::vector<MemoryLocation> mem;
  FlagSource nz, cv;
  bool nz_set = false, cv_set = false, nz_read_live = false, cv_read_live = false;
  std::vector<Check> checks;
  std::string why;

  // The machine's registers, read when first needed, and their steps.
  std::array<uint32_t, 15>* start = nullptr;
  std::array<bool, 15>* loaded = nullptr;
  const std::array<uint32_t, 15>* steps = nullptr;

  Affine get(int r, uint32_t pc) {
    // In Thumb state the PC reads as the instruction's address plus 4. It is the same in every
    // pass, hence the step of 0.
    if (r == static_cast<int>(kPc)) return Affine{pc + 4, 0};
    const size_t i = static_cast<size_t>(r);
    Location& l = regs[i];
    if (!l.written && !l.read_first) {
      l.read_first = true;
      // Both runs share start and loaded, so the proof begins from the very values that the
      // discovery saw and each register is fetched from the machine once.
      if (!(*loaded)[i]) {
        (*start)[i] = m_->reg(static_cast<unsigned>(r));
        (*loaded)[i] = true;
      }
      l.init = Affine{(*start)[i], (*steps)[i]};
    }
    return l.current();
  }
  void set(int r, Affine v) {
    regs[static_cast<size_t>(r)].written = true;
    regs[static_cast<size_t>(r)].value = v;
  }

  bool fail(const std::string& text) {
    if (why.empty()) why = text;
    return false;
  }

  // Memory step guesses for the proof run, by address.
  std::vector<std::pair<uint32_t, uint32_t>> mem_steps;

  MemoryLocation* find(uint32_t address, unsigned width, const Op& op) {
    for (MemoryLocation& ml : mem) {
      // One entry stands for one address and width. A partial overlap, such as a word at
      // 0x20000000 and a byte at 0x20000001, is refused because a write to one entry would not
      // show in the other.
      if (ml.address == address && ml.width == width) return &ml;
      if (address < ml.address + ml.width && ml.address < address + width) {
        fail("overlapping accesses of different sizes at " + hex(address) + " (" + op.text + ")");
        return nullptr;
      }
    }
    // The callers have already found this range to be RAM, so the pointer is not null. The pointer
    // returned goes into a growing vector and holds only until the next call that adds an entry.
    const uint8_t* p = m_->ram(address, width);
    uint32_t v = 0;
    std::memcpy(&v, p, width);
    uint32_t step = 0;
    for (const auto& [a, s] : mem_steps) {
      if (a == address) step = s;
    }
    mem.push_back(MemoryLocation{address, static_cast<uint8_t>(width), Location{{v, step}, {}}});
    return &mem.back();
  }

  bool address(const Op& op, uint32_t* out) {
    // A literal load uses the PC rounded down to a word, which get() does not do. At 0x1002 the
    // base is 0x1004, not 0x1006.
    Affine base = op.base == static_cast<int8_t>(kPc) ? Affine{(op.address + 4) & ~3u, 0}
                                                      : get(op.base, op.address);
    Affine a{base.base + static_cast<uint32_t>(op.disp), base.step};
    if (op.index >= 0) {
      const Affine i = get(op.index, op.address);
      a.base += i.base << op.lshift;
      a.step += i.step << op.lshift;
    }
    // The pass must touch the same cells every time; otherwise the recorded locations would
    // describe only its first round. Loops that walk through an array therefore stop here.
    if (a.step != 0) return fail("the address changes every pass (" + op.text + ")");
    *out = a.base;
    return true;
  }

  bool load(const Op& op) {
    uint32_t a = 0;
    if (!address(op, &a)) return false;
    const uint32_t mask = widthMask(op.width);
    Affine v;
    // Read-only memory at a fixed address gives the same value in every pass, so the result is a
    // constant and needs no entry among the proof's inputs.
    if (const uint8_t* p = m_->rom(a, op.width)) {
      uint32_t raw = 0;
      std::memcpy(&raw, p, op.width);
      v = Affine{raw, 0};
    } else if (m_->ram(a, op.width) != nullptr) {
      MemoryLocation* ml = find(a, op.width, op);
      if (ml == nullptr) return false;
      // A load after a store in the same pass sees that store and does not make the cell an input.
      if (!ml->loc.written) ml->loc.read_first = true;
      v = ml->loc.current();
      if (op.width < 4) {
        // A narrow value wraps at 8 or 16 bits, whereas an Affine wraps at 32. A byte going from
        // 255 to 0 would be taken for 256, so only unchanging values pass.
        if ((v.step & mask) != 0)
          return fail("a narrow load of a value that changes every pass (" + op.text + ")");
        v = Affine{v.base & mask, 0};
      }
    } else {
      return fail("a device or unmapped access at " + hex(a) + " (" + op.text + ")");
    }
    if (op.sign_extend) {
      // Flipping the sign bit and subtracting it extends the sign: for a byte 0x80 the flip gives
      // 0, and 0 - 0x80 gives 0xFFFFFF80.
      const uint32_t sign = 1u << (8 * op.width - 1);
      v.base = (v.base ^ sign) - sign;
    }
    set(op.rd, v);
    return true;
  }

  bool store(const Op& op) {
    uint32_t a = 0;
    if (!address(op, &a)) return false;
    if (m_->ram(a, op.width) == nullptr)
      return fail("a store outside plain RAM at " + hex(a) + " (" + op.text + ")");
    const Affine v = get(op.rd, op.address);
    MemoryLocation* ml = find(a, op.width, op);
    if (ml == nullptr) return false;
    const uint32_t mask = widthMask(op.width);
    ml->loc.written = true;
    // Base and step are cut to the stored width, matching the masks used when the cell is checked
    // at the end of the proof and in memoryAfter.
    ml->loc.value = Affine{v.base & mask, v.step & mask};
    return true;
  }

  // Reads the flag groups a condition needs; sets *nz_out / *cv_out.
  void readFlags(unsigned cc, Check* c) {
    // The group is live when the branch comes before anything in the pass has set it. Its source
    // then stays Unchanged, and flagsAt falls back to the flags from before the loop.
    if (readsNz(cc) && !nz_set) nz_read_live = true;
    if (readsCv(cc) && !cv_set) cv_read_live = true;
    c->nz = nz_set ? nz : FlagSource{};
    c->cv = cv_set ? cv : FlagSource{};
  }

  bool conditionNow(const Check& c) const {
    // Pass 0 is enough here: directions are decided only in the discovery run, where every step is
    // 0.
    return conditionHolds(c.cc, flagsAt(c.nz, c.cv, 0, flags_before_));
  }

  void setArithmeticFlags(FlagSource::Kind kind, Affine x, Affine y) {
    nz = cv = FlagSource{kind, x, y};
    nz_set = cv_set = true;
  }
  void setResultFlags(Affine r) {
    // Adding zero yields the N and Z of the result itself. The C and V source is left as it was,
    // because these instructions keep those flags.
    nz = FlagSource{FlagSource::Kind::Add, r, Affine{}};
    nz_set = true;
  }

  // Executes op. *next is the following pc; *taken whether a branch was taken
  // (decided here when decide, else taken from *taken).
  bool step(const Op& op, bool decide, bool* taken, uint32_t* next) {
    *next = op.address + op.size;
    const auto operand2 = [&]() { return op.has_imm ? Affine{op.imm, 0} : get(op.rm, op.address); };
    switch (op.kind) {
      case Kind::Unsupported: return fail(op.why);
      case Kind::Nop: return true;
      case Kind::Mov:
      case Kind::Mvn: {
        Affine v = operand2();
        // The complement of x is -x - 1, so it moves by the opposite step: 5, 6, 7 become -6, -7,
        // -8.
        if (op.kind == Kind::Mvn) v = Affine{~v.base, 0u - v.step};
        if (op.sets_flags) {
          // A constant up to 0xFF leaves C alone. A larger one may be encoded by a rotation that
          // puts its top bit into C, which no FlagSource here can express.
          if (op.has_imm && op.imm > 0xFF) return fail("a flag-setting move of a rotated constant");
          setResultFlags(v);
        }
        set(op.rd, v);
        return true;
      }
      case Kind::Movt: {
        const Affine d = get(op.rd, op.address);
        // MOVT keeps the low half, and the low 16 bits of a moving value wrap at 2^16, so the
        // result would not be linear modulo 2^32.
        if (d.step != 0) return fail("MOVT on a changing value (" + op.text + ")");
        set(op.rd, Affine{(d.base & 0xFFFFu) | (op.imm << 16), 0});
        return true;
      }
      case Kind::Add:
      case Kind::Sub:
      case Kind::Rsb: {
        const Affine a = get(op.rn, op.address);
        Affine b = operand2();
        if (op.rn == static_cast<int8_t>(kPc)) {
          // ADR: the PC aligned down to a word.
          if (op.sets_flags) return fail("flag-setting arithmetic on the PC");
        }
        const Affine x = op.kind == Kind::Rsb ? b : a, y = op.kind == Kind::Rsb ? a : b;
        // Only the PC as the left operand is aligned. As the right operand, as in "add r0, pc", it
        // comes from get() and stays at the address plus 4.
        const Affine xa = op.rn == static_cast<int8_t>(kPc) ? Affine{(op.address + 4) & ~3u, 0} : x;
        const bool add = op.kind == Kind::Add;
        const Affine r = add ? Affine{xa.base + y.base, xa.step + y.step}
                             : Affine{xa.base - y.base, xa.step - y.step};
        if (op.sets_flags)
          setArithmeticFlags(add ? FlagSource::Kind::Add : FlagSource::Kind::Sub, xa, y);
        set(op.rd, r);
        return true;
      }
      case Kind::Mul: {
        const Affine a = get(op.rn, op.address), b = operand2();
        Affine r;
        // A constant times a moving value stays linear: 3 times (10, step 2) is (30, step 6). Two
        // moving values would give a square in k, which has no fixed step.
        if (a.step == 0)
          r = Affine{a.base * b.base, a.base * b.step};
        else if (b.step == 0)
          r = Affine{a.base * b.base, a.step * b.base};
        else
          return fail("a product of two changing values (" + op.text + ")");
        if (op.sets_flags) setResultFlags(r);
        set(op.rd, r);
        return true;
      }
      case Kind::Lsl:
      case Kind::Lsr:
      case Kind::Asr:
      case Kind::And:
      case Kind::Orr:
      case Kind::Eor:
      case Kind::Bic: {
        const Affine a = get(op.rn, op.address), b = operand2();
        if (op.sets_flags) {
          // Shifts that set flags also move a bit into C, so they are refused whatever the amount.
          const bool shift = op.kind == Kind::Lsl || op.kind == Kind::Lsr || op.kind == Kind::Asr;
          if (shift || (op.has_imm && op.imm > 0xFF))
            return fail("an instruction that sets the carry from its shifter (" + op.text + ")");
        }
        if (b.step != 0)
          return fail("a shift or bit operation by a changing value (" + op.text + ")");
        // The processor uses only the low byte of a register as the shift amount. The bit
        // operations ignore s and use the whole of b.
        const uint32_t s = b.base & 0xFFu;
        Affine r;
        if (op.kind == Kind::Lsl) {
          if (s >= 32) return fail("a shift by 32 or more (" + op.text + ")");
          // A left shift is a multiplication by a power of two, so a moving value may go through
          // it. The right shifts and bit operations below accept constants only.
          r = Affine{a.base << s, a.step << s};  // linear mod 2^32
        } else if (a.step != 0) {
          return fail("a non-linear operation on a changing value (" + op.text + ")");
        } else {
          switch (op.kind) {
            // C++ leaves shifts of 32 or more undefined, so the processor's results are spelled
            // out: LSR gives 0, and ASR gives copies of the sign bit, the same as a shift by 31.
            case Kind::Lsr: r = Affine{s >= 32 ? 0u : a.base >> s, 0}; break;
            case Kind::Asr:
              r = Affine{static_cast<uint32_t>(static_cast<int32_t>(a.base) >> std::min(s, 31u)),
                         0};
              break;
            case Kind::And: r = Affine{a.base & b.base, 0}; break;
            case Kind::Orr: r = Affine{a.base | b.base, 0}; break;
            case Kind::Eor: r = Affine{a.base ^ b.base, 0}; break;
            default: r = Affine{a.base & ~b.base, 0}; break;
          }
        }
        if (op.sets_flags) setResultFlags(r);
        set(op.rd, r);
        return true;
      }
      case Kind::Extend: {
        const Affine v = get(op.rm, op.address);
        if (v.step != 0) return fail("an extension of a changing value (" + op.text + ")");
        const uint32_t mask = widthMask(op.width);
        uint32_t r = v.base & mask;
        if (op.sign_extend) {
          const uint32_t sign = 1u << (8 * op.width - 1);
          r = (r ^ sign) - sign;
        }
        set(op.rd, Affine{r, 0});
        return true;
      }
      case Kind::Cmp:
      case Kind::Cmn: {
        const Affine a = get(op.rn, op.address), b = operand2();
        setArithmeticFlags(op.kind == Kind::Cmp ? FlagSource::Kind::Sub : FlagSource::Kind::Add, a,
                           b);
        return true;
      }
      case Kind::Load: return load(op);
      case Kind::Store: return store(op);
      case Kind::Branch: {
        if (op.cc == ARM_CC_AL) {
          *next = op.target;
          *taken = true;
          return true;
        }
        Check c;
        c.cc = op.cc;
        readFlags(op.cc, &c);
        // In the proof run the caller supplies the direction. Whether later passes still go that
        // way is settled afterwards from the recorded checks.
        if (decide) *taken = conditionNow(c);
        c.taken = *taken;
        checks.push_back(c);
        if (*taken) *next = op.target;
        return true;
      }
      case Kind::Cbz:
      case Kind::Cbnz: {
        Check c;
        c.cc = op.kind == Kind::Cbz ? ARM_CC_EQ : ARM_CC_NE;
        // The compare with zero is written as the N and Z of register + 0. It neither reads nor
        // changes the processor flags, so the pass's own flag state is left alone.
        c.nz = FlagSource{FlagSource::Kind::Add, get(op.rn, op.address), Affine{}};
        if (decide) *taken = conditionNow(c);
        c.taken = *taken;
        checks.push_back(c);
        if (*taken) *next = op.target;
        return true;
      }
    }
    return fail("unsupported instruction " + op.text);
  }

 private:
  const LoopMachine* m_ = nullptr;
  uint32_t flags_before_ = 0;
};

}  // namespace

// Buffers kept from one analysis to the next.
struct LoopAnalyser::Scratch {
  Pass first, proof;
  std::vector<const Op*> path;
  std::vector<bool> directions;
  // The start values are valid only where loaded is true; the others may be left over from an
  // earlier analysis.
  std::array<uint32_t, 15> start{};
  std::array<bool, 15> loaded{};
  std::array<uint32_t, 15> no_steps{}, steps{};
};

// A proven loop and the inputs it was proven from: the registers and RAM its
// pass reads before writing them, and the flags when a branch reads them
// before the pass sets them. The same inputs give the same plan.
struct LoopAnalyser::Proven {
  std::vector<std::pair<uint8_t, uint32_t>> regs;
  std::vector<std::tuple<uint32_t, uint8_t, uint32_t>> mem;  // address, width, value
  bool flags_live = false;
  uint32_t flags = 0;
  uint64_t passes = 0;      // before the path differs, uncapped
  uint64_t generation = 0;  // LoopPlan::generation of plan
  LoopPlan plan;
};

void LoopAnalyser::forgetCode(uint32_t address, uint32_t size) {
  // Proofs are kept by head alone and their paths may run through the changed bytes, so all of
  // them go. Instructions are dropped only where they can overlap: for 2 bytes at 0x102 an entry
  // at 0x100 is erased and one at 0xFE is kept.
  proven_.clear();
  for (auto it = ops_.begin(); it != ops_.end();) {
    // An instruction is at most 4 bytes long.
    if (it->first + 4 > address && it->first < address + size)
      it = ops_.erase(it);
    else
      ++it;
  }
}

uint32_t LoopPlan::memoryAfter(const MemoryChange& c, uint64_t n) const {
  // The value recorded is the one pass k stores, and the last of n passes is pass n - 1, so n must
  // be at least 1. A counter at 10 that falls by 1 has value (9, step -1), and after 3 passes
  // at(2) gives 7.
  return c.value.at(n - 1) & widthMask(c.size);
}

uint32_t LoopPlan::flagsAfter(uint64_t n, uint32_t flags_before) const {
  return flagsAt(nz, cv, n - 1, flags_before);
}

// On success plan->passes lies between 1 and max_passes, and every one of those passes returns to
// the head along plan->path. Each refusal comes before the first write to *plan, so a failed call
// leaves the caller's plan as it was.
bool LoopAnalyser::analyse(uint32_t head, const LoopMachine& machine, uint64_t max_passes,
                           LoopPlan* plan, std::string* why) {
  const auto refuse = [&](const std::string& text) {
    if (why != nullptr) *why = text;
    return false;
  };
  if (max_passes == 0) return refuse("no pass fits before the limit");
  const uint32_t flags = machine.flags() & 0xF0000000u;

  // Proven before from the same inputs?
  if (auto it = proven_.find(head); it != proven_.end()) {
    const Proven& p = *it->second;
    // The flags matter only if a branch read them before the pass set them. Comparing them in
    // other cases would throw away proofs that still hold.
    bool same = !p.flags_live || p.flags == flags;
    for (const auto& [r, v] : p.regs) same = same && machine.reg(r) == v;
    for (const auto& [a, w, v] : p.mem) {
      const uint8_t* bytes = machine.ram(a, w);
      uint32_t now = 0;
      if (bytes != nullptr) std::memcpy(&now, bytes, w);
      same = same && bytes != nullptr && now == v;
    }
    if (same) {
      // A plan already filled from this proof keeps its buffers as they are.
      if (plan->generation != p.generation) *plan = p.plan;
      // The stored count is not capped, so a proof found under a small limit still serves a larger
      // one. The cap has to be applied on each hit, because a reused plan carries the count from
      // its last use.
      plan->passes = std::min(p.passes, max_passes);
      return true;
    }
  }

  // Discovery: one pass from the current state, every branch decided.
  Scratch& s = *scratch_;
  s.loaded = {};
  Pass& first = s.first;
  first.reset(machine, flags);
  first.start = &s.start;
  first.loaded = &s.loaded;
  first.steps = &s.no_steps;
  std::vector<const Op*>& path = scratch_->path;
  std::vector<bool>& directions = scratch_->directions;
  path.clear();
  directions.clear();
  uint32_t pc = head;
  // Tests for the head after the step, so that a path always has at least one instruction and a
  // branch to itself counts as a loop.
  do {
    if (path.size() >= kMaxPathInstructions)
      return refuse("no way back to the head within " + std::to_string(kMaxPathInstructions) +
                    " instructions");
    const Op* op = decode(pc, machine);
    bool taken = false;
    if (!first.step(*op, true, &taken, &pc)) return refuse(first.why);
    path.push_back(op);
    directions.push_back(taken);
  } while (pc != head);

  // The step of every location read before it is written.
  std::array<uint32_t, 15>& reg_steps = s.steps;
  for (unsigned r = 0; r < 15; ++r) {
    const Location& l = first.regs[r];
    // Only a guess, taken from a single pass and modulo 2^32: a counter going from 10 to 9 gives
    // 0xFFFFFFFF. A register that is read but not written gives 0.
    reg_steps[r] = l.read_first ? l.current().base - l.init.base : 0;
  }
  Pass& proof = scratch_->proof;
  proof.reset(machine, flags);
  proof.start = &s.start;
  proof.loaded = &s.loaded;
  proof.steps = &s.steps;
  for (const MemoryLocation& ml : first.mem) {
    // A cell that the pass writes first needs no guess, as its value at the head is never used.
    if (ml.loc.read_first)
      proof.mem_steps.emplace_back(
          ml.address, (ml.loc.current().base - ml.loc.init.base) & widthMask(ml.width));
  }
  for (size_t i = 0; i < path.size(); ++i) {
    // A copy, because step takes a pointer to the direction. The next address is ignored: the
    // order of instructions comes from the recorded path.
    bool taken = directions[i];
    uint32_t next = 0;
    if (!proof.step(*path[i], false, &taken, &next)) return refuse(proof.why);
  }
  // Every location read before it is written comes out one step on.
  for (unsigned r = 0; r < 15; ++r) {
    const Location& l = proof.regs[r];
    if (!l.read_first || !l.written) continue;
    // This is the induction step: if the location holds base + k * step at the head of pass k, it
    // must hold one step more at the next head. With "add r0, r0, r0" and r0 = 3 the guess is a
    // step of 3. The proof then yields (6, step 6) where (6, step 3) is wanted, and the loop is
    // refused.
    const Affine want{l.init.base + l.init.step, l.init.step};
    if (!(l.value == want))
      return refuse(std::string(kRegNames[r]) + " does not change by a fixed step per pass");
  }
  for (const MemoryLocation& ml : proof.mem) {
    if (!ml.loc.read_first || !ml.loc.written) continue;
    // Narrow cells are compared within their own width, since a byte that wraps has still moved by
    // its fixed step.
    const uint32_t mask = widthMask(ml.width);
    if ((ml.loc.value.base & mask) != ((ml.loc.init.base + ml.loc.init.step) & mask) ||
        (ml.loc.value.step & mask) != (ml.loc.init.step & mask))
      return refuse("the RAM word at " + hex(ml.address) + " does not change by a fixed step");
  }
  // Such a branch would see the flags from before the loop in the first pass and the loop's own
  // flags in later ones, and a Check has only one source per group. Flags that are read but never
  // set stay constant and are accepted.
  if ((proof.nz_read_live && proof.nz_set) || (proof.cv_read_live && proof.cv_set))
    return refuse("a branch reads flags the previous pass set");

  // The first pass whose path differs (up to a bound far beyond any slice).
  constexpr uint64_t kSolveLimit = uint64_t{1} << 40;
  uint64_t k = 0, passes = kSolveLimit;
  // Jumps from one pass where some flag may change to the next instead of trying every pass. For
  // SUBS r0, #1 and BNE with r0 = 10, the first jump lands on k = 9, where Z is set and the branch
  // falls through. That gives 9 passes, and the tenth, which leaves the loop, is not part of the
  // plan.
  for (int round = 0; round < 512; ++round) {
    uint64_t t = kNever;
    for (const Check& c : proof.checks) t = std::min({t, nextChange(c.nz, k), nextChange(c.cv, k)});
    // Compared with the room left rather than by adding first, so that k + t cannot overflow.
    if (t == kNever || t >= kSolveLimit - k) break;  // the same up to the bound
    k += t;
    bool same = true;
    for (const Check& c : proof.checks) {
      if (conditionHolds(c.cc, flagsAt(c.nz, c.cv, k, flags)) != c.taken) same = false;
    }
    if (!same) {
      // Pass k is the first to differ. Counting from 0, that leaves k passes on the proven path.
      passes = k;
      break;
    }
    // The rounds have run out without a difference. Passes 0 to k are known to agree, which makes
    // k + 1.
    if (round == 511) passes = k + 1;  // proven this far
  }

  plan->head = head;
  plan->pass_instructions = static_cast<uint32_t>(path.size());
  plan->passes = std::min(passes, max_passes);
  plan->path.clear();
  for (const Op* op : path) plan->path.emplace_back(op->address, op->size);
  plan->memory.clear();
  plan->registers.clear();
  plan->stores.clear();
  for (unsigned r = 0; r < 15; ++r) {
    // Values are those left by pass k, so registers the pass only reads are left out.
    if (proof.regs[r].written)
      plan->registers.push_back({static_cast<uint8_t>(r), proof.regs[r].value});
  }
  for (const MemoryLocation& ml : proof.mem) {
    // Cells that are only read are listed too, so a caller can compare the whole of the RAM
    // touched with its watched ranges.
    plan->memory.emplace_back(ml.address, ml.width);
    if (ml.loc.written) plan->stores.push_back({ml.address, ml.width, ml.loc.value});
  }
  plan->nz = proof.nz_set ? proof.nz : FlagSource{};
  plan->cv = proof.cv_set ? proof.cv : FlagSource{};

  // Remember the inputs, for the next time the loop starts the same way.
  std::unique_ptr<Proven>& slot = proven_[head];
  if (!slot) slot = std::make_unique<Proven>();
  Proven& p = *slot;
  p.regs.clear();
  p.mem.clear();
  for (unsigned r = 0; r < 15; ++r) {
    // Registers that are written first are not inputs, and comparing them later would reject
    // matching starts for nothing. For those read first, get() has filled in the start value.
    if (proof.regs[r].read_first) p.regs.emplace_back(static_cast<uint8_t>(r), s.start[r]);
  }
  for (const MemoryLocation& ml : proof.mem) {
    if (ml.loc.read_first) p.mem.emplace_back(ml.address, ml.width, ml.loc.init.base);
  }
  p.flags_live = proof.nz_read_live || proof.cv_read_live;
  p.flags = flags;
  p.passes = passes;
  // The stamp is set before the copy so that the cached plan and the caller's carry the same one.
  // A later hit takes an equal stamp to mean equal contents, so a caller must not alter the plan's
  // path or changes and keep the stamp.
  plan->generation = p.generation = ++generation_;
  p.plan = *plan;
  return true;
}

}  // namespace huectl::sim
