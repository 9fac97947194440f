// Skipping loops exactly, in the executor: counted loops fast-forwarded by
// the loop analyser (fastforward.h), and idle polling passes that change
// nothing skipped up to the next thing that can change. Both leave the
// registers, memory, flags, cycles, instructions and events as if every pass
// had run; Executor::setExact turns both off.
#include <algorithm>
#include <cstring>

#include "core/device.h"
#include "core/executor.h"

namespace huectl::sim {

using namespace memory;

namespace {

constexpr Reg kCore[15] = {Reg::R0,  Reg::R1,  Reg::R2,  Reg::R3, Reg::R4,
                           Reg::R5,  Reg::R6,  Reg::R7,  Reg::R8, Reg::R9,
                           Reg::R10, Reg::R11, Reg::R12, Reg::Sp, Reg::Lr};

// Tries a refused loop again after 2, 4, ... 4096 more passes.
constexpr uint32_t kMaxStrikes = 12;
// A pass longer than this many blocks is no idle polling pass.
constexpr uint32_t kMaxIdleBlocks = 1024;
constexpr uint32_t kMaxIdleFailures = 8;

}  // namespace

// The analyser's view: core registers (each read from the core once, when
// first asked for), flash as read-only memory, SRAM.
class Executor::CoreView final : public LoopMachine {
 public:
  CoreView(const Cpu& cpu, const Memory& memory) : cpu_(cpu), memory_(memory) {}
  uint32_t reg(unsigned r) const override {
    if ((read_ & (1u << r)) == 0) {
      core_[r] = cpu_.reg(kCore[r]);
      read_ |= 1u << r;
    }
    return core_[r];
  }
  uint32_t flags() const override {
    if ((read_ & (1u << 15)) == 0) {
      core_[15] = cpu_.flags();
      read_ |= 1u << 15;
    }
    return core_[15];
  }
  const uint8_t* rom(uint32_t address, uint32_t size) const override {
    return regionOf(address) == Region::Flash ? memory_.at(address, size) : nullptr;
  }
  const uint8_t* ram(uint32_t address, uint32_t size) const override {
    return regionOf(address) == Region::Sram ? memory_.at(address, size) : nullptr;
  }

 private:
  const Cpu& cpu_;
  const Memory& memory_;
  mutable std::array<uint32_t, 16> core_{};
  mutable uint32_t read_ = 0;
};

void Executor::forgetLoops() {
  loop_ = LoopWatch{};
  backoff_.clear();
  last_backoff_ = nullptr;
  idle_.head = 0;
  idle_.phase = 0;
}

bool Executor::skipAt(uint32_t address, uint32_t size, const BlockInfo& b) {
  const bool taken = branchTaken(prev_end_, address, prev_fallthrough_);
  // A backward branch (or call): perhaps a loop's head.
  const bool backward = taken && address <= cur_block_;
  if (backward) {
    if (loop_.active && loop_.head == address && loop_.count > 0) {
      if (fastForward(address)) return true;
    } else if (last_backoff_ != nullptr && last_backoff_head_ == address &&
               last_backoff_->count > 0) {
      // The loop proven here last: its blocks are known, so the pass just
      // run through them need not be watched again.
      loop_.head = address;
      loop_.count = last_backoff_->count;
      loop_.blocks = last_backoff_->blocks;
      if (fastForward(address, true)) return true;
    }
    loop_.active = true;
    loop_.head = address;
    loop_.count = 0;
  }
  if (loop_.active) {
    const int32_t i = address < kFlashSize ? flash_index_[address >> 1] : -1;
    if (i < 0 || b.needs_checks || loop_.count == loop_.blocks.size())
      loop_.active = false;
    else
      loop_.blocks[loop_.count++] = i;
  }

  if (idle_.head == address) {
    if (idleAtHead()) return true;
  } else if (idle_.head != 0) {
    // The stack's low-water mark repeats with the pass; floating-point
    // registers are not in the compared state.
    if (b.uses_fp || ++idle_.blocks > kMaxIdleBlocks) {
      idle_.head = 0;
      idle_.phase = 0;
      idleGiveUp();
    }
  } else if (idle_.cooldown > 0) {
    --idle_.cooldown;
  } else if (backward) {
    idle_.head = address;
    idle_.failures = 0;
    idle_.phase = 0;
    idleAtHead();
  }
  if (idle_.phase != 0 && idle_.code.size() < kMaxIdleBlocks) {
    idle_.code.emplace_back(address, size);
    if (idle_.phase != 2) {
      auto& at = idle_.at_block.emplace_back();
      if (b.compares_registers) cpu_.readCore(at.emplace().data());
    }
  }
  return false;
}

// At a loop's head after one whole pass through the watched blocks: applies
// as many further passes as are proven to repeat and to end before the slice
// does. True when the slice ends at this head. known: the blocks are the
// ones last proven here, not watched this time; if they no longer prove the
// loop, they are forgotten and the loop is watched again.
bool Executor::fastForward(uint32_t head, bool known) {
  if (last_backoff_ == nullptr || last_backoff_head_ != head) {
    last_backoff_ = &backoff_[head];  // the map's elements stay where they are
    last_backoff_head_ = head;
  }
  Backoff& backoff = *last_backoff_;
  if (backoff.wait > 0) {
    --backoff.wait;
    return false;
  }
  // One pass costs what onBlock charges for its blocks, each entered from
  // the one before it (the first from the last).
  const size_t n = loop_.count;
  uint64_t pass_cycles = 0, pass_instructions = 0;
  for (size_t j = 0; j < n; ++j) {
    const BlockInfo& cur = blocks_[static_cast<size_t>(loop_.blocks[j])];
    const BlockInfo& prev = blocks_[static_cast<size_t>(loop_.blocks[(j + n - 1) % n])];
    pass_cycles += cur.cycles;
    if (branchTaken(prev.end, cur.address, prev.address + prev.size))
      pass_cycles += cur.entry_refill[isIndirect(prev.end)];
    pass_instructions += cur.instructions;
  }
  const BlockInfo& last = blocks_[static_cast<size_t>(loop_.blocks[n - 1])];
  if (blocks_[static_cast<size_t>(loop_.blocks[0])].address != head || last.address != cur_block_ ||
      last.size != cur_size_ || pass_cycles == 0)
    return false;
  for (size_t j = 0; j < n; ++j) {  // each still the block decoded at its address
    const int32_t i = loop_.blocks[j];
    if (flash_index_[blocks_[static_cast<size_t>(i)].address >> 1] != i) return false;
  }
  const uint64_t budget = (stop_cycles_ - cycles_) / pass_cycles;
  if (budget < 2) return false;

  const CoreView view(cpu_, memory_);
  LoopPlan& plan = plan_;
  bool ok = analyser_.analyse(head, view, budget, &plan, nullptr);
  if (ok) {
    // The analysed path must be exactly the watched blocks.
    size_t p = 0;
    for (size_t j = 0; j < n && ok; ++j) {
      const BlockInfo& blk = blocks_[static_cast<size_t>(loop_.blocks[j])];
      for (uint32_t a = blk.address; a < blk.address + blk.size && ok;) {
        ok = p < plan.path.size() && plan.path[p].first == a;
        if (ok) a += plan.path[p++].second;
      }
    }
    ok = ok && p == plan.path.size() && plan.pass_instructions == pass_instructions;
  }
  if (!ok && known) {
    backoff.count = 0;
    return false;
  }
  if (!ok) {
    ++skip_.refused;
    backoff.strikes = std::min(backoff.strikes + 1, kMaxStrikes);
    backoff.wait = 1u << backoff.strikes;
    return false;
  }
  backoff.strikes = 0;
  backoff.count = loop_.count;
  backoff.blocks = loop_.blocks;
  if (watch_ != nullptr || debug_hooked_) {
    Watch::Ranges code, ram;
    for (const auto& [a, bytes] : plan.path) code.emplace_back(a, bytes);
    for (const auto& [a, bytes] : plan.memory) ram.emplace_back(a, bytes);
    if (!debuggerAllows(code, &ram)) return false;
    if (watch_ != nullptr && !watch_->maySkip(code, ram)) return false;
  }

  // Only what the passes change is written back: each write is a call into the core.
  const uint64_t passes = plan.passes;
  const uint32_t flags_before = view.flags();
  for (const LoopPlan::RegisterChange& c : plan.registers) {
    const uint32_t v = plan.registerAfter(c, passes);
    if (v != view.reg(c.reg)) cpu_.setReg(kCore[c.reg], v);
  }
  for (const LoopPlan::MemoryChange& c : plan.stores) {
    const uint32_t v = plan.memoryAfter(c, passes);
    std::memcpy(memory_.at(c.address, c.size), &v, c.size);
    cpu_.markDataChanged(c.address, c.address + c.size);  // for the idle watch
  }
  if (const uint32_t f = plan.flagsAfter(passes, flags_before); f != flags_before) cpu_.setFlags(f);
  if (idle_.phase != 0) {
    for (const auto& [a, bytes] : plan.path) idle_.skipped.emplace_back(a, bytes);
  }
  cycles_ += passes * pass_cycles;
  instructions_ += passes * pass_instructions;
  ++skip_.loops;
  skip_.passes += passes;
  skip_.instructions += passes * pass_instructions;
  return cycles_ >= stop_cycles_;
}

// No breakpoint lies in the loop's code and no watchpoint on what it
// touches (ram; nullptr: not known, as for an idle pass, which loads what
// it likes: then no watchpoint at all).
bool Executor::debuggerAllows(const Watch::Ranges& code, const Watch::Ranges* ram) const {
  if (!debug_hooked_) return true;
  for (const auto& [a, n] : code)
    if (hasBreakpointIn(a, a + n)) return false;
  if (watches_.empty()) return true;
  if (ram == nullptr) return false;
  for (const auto& [a, n] : *ram) {
    for (const PointWatch& w : watches_)
      if (a < static_cast<uint64_t>(w.address) + w.length && w.address < a + n) return false;
  }
  return true;
}

void Executor::idleGiveUp() {
  idle_.cooldown = idle_.next_cooldown;
  idle_.next_cooldown = std::min(idle_.next_cooldown * 2, IdleWatch::kMaxCooldown);
}

void Executor::idleBegin(const std::array<uint32_t, 16>& state, bool fresh) {
  idle_.state = state;
  idle_.spoiled = false;
  idle_.blocks = 0;
  idle_.cycles = cycles_;
  idle_.instructions = instructions_;
  idle_.events = events_emitted_;
  idle_.horizon_ns = Device::kForever;
  idle_.code.clear();
  idle_.at_block.clear();
  idle_.skipped.clear();
  // Following on from a pass, the copy of SRAM needs only what that pass
  // stored refreshed: every store since the copy was made is in that range.
  uint32_t lo = 0, hi = 0;
  if (fresh) {
    idle_.ram.assign(memory_.sram.begin(), memory_.sram.end());
  } else if (idle_.ram_lo < idle_.ram_hi) {
    std::memcpy(idle_.ram.data() + (idle_.ram_lo - kSramBase),
                memory_.sram.data() + (idle_.ram_lo - kSramBase), idle_.ram_hi - idle_.ram_lo);
  }
  idle_.ram_lo = idle_.ram_hi = 0;
  cpu_.takeDataChanged(&lo, &hi);
}

// At the idle watch's head. After two passes that each left everything as it
// was, skips the whole passes that end before anything can change: the next
// scheduled action, the end of the steadiness the models promised for what
// the pass loaded, and the end of the slice. A pass that left everything as
// it was but a few registers, each moved by the same step as in the pass
// before (a tick counter), is skipped the same way for as long as IdleSteps
// proves the counters change nothing else. True when the slice ends here.
bool Executor::idleAtHead() {
  // Back at the head without having run (the slice ended here): the pass
  // under way goes on.
  if (idle_.phase != 0 && cycles_ == idle_.cycles && instructions_ == idle_.instructions)
    return false;
  std::array<uint32_t, 16> state;
  cpu_.readCore(state.data());
  if (idle_.phase == 0) {
    idle_.phase = 1;
    idleBegin(state, true);
    return false;
  }
  // SRAM may change during the pass (a stack slot two calls share) as long
  // as it comes out as it went in.
  uint32_t lo = 0, hi = 0;
  const bool ram_same = !cpu_.takeDataChanged(&lo, &hi) ||
                        std::memcmp(memory_.sram.data() + (lo - kSramBase),
                                    idle_.ram.data() + (lo - kSramBase), hi - lo) == 0;
  idle_.ram_lo = lo;
  idle_.ram_hi = hi;
  const uint64_t pass_cycles = cycles_ - idle_.cycles;
  const uint64_t pass_instructions = instructions_ - idle_.instructions;
  const bool clean = !idle_.spoiled && ram_same && events_emitted_ == idle_.events &&
                     idle_.horizon_ns > cpuNs() && pass_cycles != 0 &&
                     std::equal(state.begin() + 13, state.end(), idle_.state.begin() + 13);
  uint16_t moved = 0;  // r0-r12
  for (unsigned r = 0; r < 13; ++r)
    if (state[r] != idle_.state[r]) moved |= static_cast<uint16_t>(1u << r);
  bool same = clean && moved == 0 && idle_.phase != 3;
  if (idle_.phase == 3) {
    same = clean && moved == idle_.counters;
    for (unsigned r = 0; r < 13 && same; ++r)
      same = (moved & (1u << r)) == 0 || state[r] - idle_.state[r] == idle_.step[r];
  } else if (clean && moved != 0) {
    // Only registers moved: perhaps counters, whose steps this pass shows;
    // its record is what IdleSteps needs for the proof.
    idle_.phase = 3;
    idle_.counters = moved;
    for (unsigned r = 0; r < 13; ++r) idle_.step[r] = state[r] - idle_.state[r];
    same = true;
  }
  if (!same) {
    if (++idle_.failures > kMaxIdleFailures) {
      idle_.head = 0;
      idle_.phase = 0;
      idleGiveUp();
      return false;
    }
    idle_.phase = 1;
    idleBegin(state);
    return false;
  }
  if (idle_.phase == 1) {  // the first pass may have come in from elsewhere: cost one more
    idle_.phase = 2;
    idleBegin(state);
    return false;
  }
  // Whole passes that end before the limit: every load of pass j happens by
  // the end of pass j.
  uint64_t limit_ns = idle_.horizon_ns;
  if (const auto next = scheduler_.nextTime()) limit_ns = std::min(limit_ns, *next);
  uint64_t passes = (stop_cycles_ - cycles_) / pass_cycles;
  if (limit_ns != Device::kForever) {
    const uint64_t limit_cycles = cyclesAt(limit_ns);  // the first cycle at or after it
    passes =
        limit_cycles > cycles_ ? std::min(passes, (limit_cycles - 1 - cycles_) / pass_cycles) : 0;
  }
  if (idle_.phase == 3 && passes > 0) {
    IdleSteps::Pass pass;
    pass.blocks = &idle_.code;
    pass.at_block = &idle_.at_block;
    pass.skipped = &idle_.skipped;
    pass.start = idle_.state;
    pass.counters = idle_.counters;
    pass.step = idle_.step;
    std::string why;
    passes =
        idle_.code.size() < kMaxIdleBlocks ? idle_steps_.passes(pass, memory_, passes, &why) : 0;
    if (!why.empty() || idle_.code.size() >= kMaxIdleBlocks) {  // never at this head
      idle_.head = 0;
      idle_.phase = 0;
      idleGiveUp();
      return false;
    }
  }
  const bool allowed =
      debuggerAllows(idle_.code, nullptr) && (watch_ == nullptr || watch_->maySkip(idle_.code, {}));
  idle_.failures = 0;
  if (passes == 0 || !allowed) {
    idleBegin(state);
    return false;
  }
  cycles_ += passes * pass_cycles;
  instructions_ += passes * pass_instructions;
  if (idle_.phase == 3) {
    for (unsigned r = 0; r < 13; ++r) {
      if ((idle_.counters & (1u << r)) == 0) continue;
      state[r] += static_cast<uint32_t>(passes) * idle_.step[r];
      cpu_.setReg(kCore[r], state[r]);
    }
  }
  idle_.next_cooldown = IdleWatch::kCooldown;
  ++skip_.idle_runs;
  skip_.idle_passes += passes;
  skip_.instructions += passes * pass_instructions;
  idleBegin(state);
  return cycles_ >= stop_cycles_;
}

}  // namespace huectl::sim
