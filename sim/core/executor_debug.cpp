// The executor under a debugger: breakpoints, watchpoints and single steps.
#include <algorithm>

#include "core/executor.h"

namespace huectl::sim {

using namespace memory;

void Executor::hookDebug() {
  if (debug_hooked_) return;
  debug_hooked_ = true;
  forgetLoops();
  cpu_.setCodeHook(
      [](uc_struct*, uint64_t address, uint32_t, void* user) {
        static_cast<Executor*>(user)->onCode(static_cast<uint32_t>(address));
      },
      this, kFlashBase, kFlashBase + kFlashSize);  // code runs from flash only
}

void Executor::setBreakpoint(uint32_t address, bool insert) {
  hookDebug();
  if (insert) {
    breakpoints_.insert(address & ~1u);
  } else {
    breakpoints_.erase(address & ~1u);
  }
}

void Executor::setWatchpoint(uint32_t address, uint32_t length, WatchKind kind, bool insert) {
  hookDebug();
  length = std::max<uint32_t>(length, 1);
  const auto same = [&](const PointWatch& w) {
    return w.address == address && w.length == length && w.kind == kind;
  };
  if (insert) {
    if (std::none_of(watches_.begin(), watches_.end(), same))
      watches_.push_back({address, length, kind});
  } else {
    std::erase_if(watches_, same);
  }
}

bool Executor::hasBreakpointIn(uint32_t begin, uint32_t end) const {
  const auto it = breakpoints_.lower_bound(begin);
  return it != breakpoints_.end() && *it < end;
}

bool Executor::step() {
  if (!stopped_ && !start_fault_.empty()) fault(start_fault_);
  paused_ = false;
  debug_stop_ = {};
  if (stopped_) {
    events_.flush();
    return false;
  }
  hookDebug();
  // One instruction, whatever the time (a second is more than any takes).
  run_target_ns_ = cpuNs() + 1000000000ull;
  stop_cycles_ = cyclesAt(run_target_ns_);
  beginResume();
  step_seen_ = 0;
  runCore();
  step_seen_.reset();
  if (!stopped_ && debug_stop_.kind == DebugStop::Kind::None)
    debug_stop_.kind = DebugStop::Kind::Step;
  endResume();
  in_access_ = false;
  scheduler_.runDue(cpuNs());
  events_.flush();
  return !stopped_;
}

void Executor::beginResume() {
  resuming_ = true;
  first_block_ = true;
  resume_pc_ = cpu_.pc();
}

void Executor::endResume() {
  resuming_ = false;
  first_block_ = false;
  end_slice_ = false;
  // A hook stopped the run inside a block that was charged: its rest is
  // prepaid. (The core carries an IT block on to its end before it stops,
  // which may leave the block: then nothing is.)
  const uint32_t pc = cpu_.pc();
  prepaid_ = prepaid_ && !stopped_ && pc >= cur_block_ && pc < cur_block_ + cur_size_;
}

void Executor::onCode(uint32_t address) {
  if (stopped_ || refused_block_) return;
  if (step_seen_) {
    if (++*step_seen_ < 2) {  // the first is the instruction the step runs
      chargeDivide(address);
      return;
    }
    debug_stop_.kind = DebugStop::Kind::Step;
  } else if (debug_stop_.kind != DebugStop::Kind::None) {
    return;
  } else if (end_slice_) {
    end_slice_ = false;  // the run's time is up: stop before the charged block
  } else {
    if (resuming_) {
      resuming_ = false;
      if (address == resume_pc_) {
        chargeDivide(address);
        return;
      }
    }
    if (breakpoints_.count(address) != 0) {
      debug_stop_.kind = DebugStop::Kind::Breakpoint;
    } else if (std::optional<DebugStop> hit = watches_.empty() ? std::nullopt : watchHit(address)) {
      debug_stop_ = *hit;
    } else {
      chargeDivide(address);
      return;
    }
  }
  prepaid_ = true;
  cpu_.stop();
}

std::optional<DebugStop> Executor::watchHit(uint32_t address) {
  auto it = insn_accesses_.find(address);
  if (it == insn_accesses_.end()) {
    std::vector<CycleModel::MemAccess> found;
    const bool wide = memory_.at(address, 4) != nullptr;
    if (const uint8_t* code = memory_.at(address, wide ? 4 : 2)) {
      for (CycleModel::MemAccess& m : model_.memoryAccesses(code, address, wide ? 4 : 2, {}))
        if (m.pc == address) found.push_back(std::move(m));  // this instruction only
    }
    it = insn_accesses_.emplace(address, std::move(found)).first;
  }
  for (const CycleModel::MemAccess& m : it->second) {
    // Its operand with the registers as the instruction finds them.
    const uint32_t base = m.pc_relative ? ((m.pc + 4) & ~3u) : m.base ? cpu_.reg(*m.base) : 0;
    uint32_t lo = base;
    if (m.decrement_before) {
      lo = base - m.span;
    } else if (!m.post_indexed) {
      int64_t ea = static_cast<int64_t>(base) + m.disp;
      if (m.index)
        ea += static_cast<int64_t>(m.scale) * static_cast<int64_t>(cpu_.reg(*m.index) << m.lshift);
      lo = static_cast<uint32_t>(ea);
    }
    const uint64_t hi = static_cast<uint64_t>(lo) + std::max<uint32_t>(m.span, 1);
    for (const PointWatch& w : watches_) {
      const bool kind = w.kind == WatchKind::Access || (w.kind == WatchKind::Write) == m.writes;
      if (!kind || lo >= static_cast<uint64_t>(w.address) + w.length || w.address >= hi) continue;
      DebugStop hit;
      hit.kind = DebugStop::Kind::Watchpoint;
      hit.watch = w.kind;
      hit.data_address = std::max(lo, w.address);
      return hit;
    }
  }
  return std::nullopt;
}

}  // namespace huectl::sim
