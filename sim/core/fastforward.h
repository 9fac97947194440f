// Exact fast-forward of counted loops.
//
// A loop qualifies when one pass from its head, as the code stands, touches
// only core registers, plain RAM and read-only memory, takes the same path
// every pass, and changes every register and RAM word it writes by a fixed
// step per pass. The analyser proves that from the decoded instructions:
//
//  1. It runs one pass from the current state on a small interpreter of its
//     own (no access reaches the machine), which gives the path (every branch
//     direction) and each location's step.
//  2. It runs the same path again on values of the form base + k * step
//     (mod 2^32, k the pass number) and checks that every location read
//     before it is written comes out of the pass as it went in, one step on.
//     Then the state after n passes is a closed form in n.
//  3. Each branch on the path compares such values (CMP, CMN, ADDS, SUBS,
//     MOVS or CBZ/CBNZ); its flags are a function of k that can change only
//     where an operand wraps, or where a difference of operands crosses one of
//     a few fixed thresholds. Walking those points gives the first pass whose
//     path differs: the passes before it can be applied in one step.
//
// Anything it cannot prove (calls, indirect branches, IT blocks, stack
// pushes, flags read before the pass sets them, addresses that move, device
// registers, shifts that set the carry, non-linear arithmetic on changing
// values ...) is refused with a one-line reason, and the loop runs normally.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace huectl::sim {

// What the analyser may look at. Nothing is written through it.
class LoopMachine {
 public:
  virtual ~LoopMachine() = default;
  // r0 to r14 (13 is SP, 14 is LR).
  virtual uint32_t reg(unsigned r) const = 0;
  // N, Z, C, V in bits 31 to 28.
  virtual uint32_t flags() const = 0;
  // Read-only memory (code and constants), or nullptr where there is none.
  virtual const uint8_t* rom(uint32_t address, uint32_t size) const = 0;
  // Plain read-write memory without side effects, or nullptr.
  virtual const uint8_t* ram(uint32_t address, uint32_t size) const = 0;
};

// A value that changes by a fixed step per pass: base + k * step (mod 2^32).
struct Affine {
  uint32_t base = 0;
  uint32_t step = 0;
  uint32_t at(uint64_t k) const { return base + static_cast<uint32_t>(k) * step; }
  bool operator==(const Affine&) const = default;
};

// The flags one instruction computes from two operands (CMP/SUBS: x - y,
// CMN/ADDS: x + y; MOVS and CBZ are x + 0).
struct FlagSource {
  enum class Kind : uint8_t { Unchanged, Add, Sub };
  Kind kind = Kind::Unchanged;
  Affine x, y;
};

// A capstone ARM register as r0-r14 (0-14), PC as 15, anything else -1.
int thumbRegister(int cs_reg);

// N, Z, C, V (bits 31 to 28) of x + y (Add) or x - y (Sub).
uint32_t arithmeticFlags(FlagSource::Kind kind, uint32_t x, uint32_t y);

// One proven loop: what one pass does and how many passes may be applied.
struct LoopPlan {
  uint32_t head = 0;
  uint32_t pass_instructions = 0;
  // Passes from the state it was analysed in that follow the path and return
  // to the head (at least 1, at most the limit given to analyse()).
  uint64_t passes = 0;
  // The instructions of one pass, in order: address and size.
  std::vector<std::pair<uint32_t, uint8_t>> path;
  // RAM the pass touches (address, bytes), for watchpoints.
  std::vector<std::pair<uint32_t, uint8_t>> memory;

  struct RegisterChange {
    uint8_t reg;
    Affine value;  // after pass k (k from 0)
  };
  struct MemoryChange {
    uint32_t address;
    uint8_t size;  // 1, 2 or 4
    Affine value;  // after pass k, truncated to size bytes
  };
  std::vector<RegisterChange> registers;
  std::vector<MemoryChange> stores;
  FlagSource nz, cv;  // the last instructions of a pass that set N/Z and C/V
  // Which proof filled it (0: none); the analyser's business.
  uint64_t generation = 0;

  // The state after n passes (1 <= n <= passes).
  uint32_t registerAfter(const RegisterChange& c, uint64_t n) const { return c.value.at(n - 1); }
  uint32_t memoryAfter(const MemoryChange& c, uint64_t n) const;
  // N, Z, C, V in bits 31 to 28 after n passes, from the flags before them.
  uint32_t flagsAfter(uint64_t n, uint32_t flags_before) const;
};

class LoopAnalyser {
 public:
  LoopAnalyser();
  ~LoopAnalyser();
  LoopAnalyser(const LoopAnalyser&) = delete;
  LoopAnalyser& operator=(const LoopAnalyser&) = delete;

  // Analyses the loop whose head is at head (the machine stands there), with
  // at most max_passes passes. On refusal returns false and says why.
  bool analyse(uint32_t head, const LoopMachine& machine, uint64_t max_passes, LoopPlan* plan,
               std::string* why);
  // The code in [address, address + size) changed: decode it again.
  void forgetCode(uint32_t address, uint32_t size);

  struct Op;

 private:
  struct Scratch;
  std::unique_ptr<Scratch> scratch_;
  struct Proven;
  std::unordered_map<uint32_t, std::unique_ptr<Proven>> proven_;  // by head
  uintptr_t handle_ = 0;
  uint64_t generation_ = 0;  // the last proof's
  // Decoded instructions by address (read-only memory does not change).
  std::unordered_map<uint32_t, std::unique_ptr<Op>> ops_;
  const Op* decode(uint32_t address, const LoopMachine& machine);
};

}  // namespace huectl::sim
