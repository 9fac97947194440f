#include "core/executor.h"

#include <algorithm>
#include <cstring>

#include "core/device.h"

namespace huectl::sim {

using namespace memory;

Executor::Executor(Cpu& cpu, const CycleModel& model, Memory& memory,
                   const Diagnostics& diagnostics, Scheduler& scheduler, EventQueue& events,
                   uint32_t clock_hz)
    : cpu_(cpu),
      model_(model),
      memory_(memory),
      diagnostics_(diagnostics),
      scheduler_(scheduler),
      events_(events),
      clock_hz_(clock_hz),
      flash_index_(kFlashSize / 2, -1) {
  cpu_.setBlockHook(
      [](uc_struct*, uint64_t address, uint32_t size, void* user) {
        static_cast<Executor*>(user)->onBlock(static_cast<uint32_t>(address), size);
      },
      this);
  cpu_.setFaultHook(
      [](void* u, Cpu::Access a, uint32_t addr, unsigned size, bool prot) {
        static_cast<Executor*>(u)->onMemoryFault(a, addr, size, prot);
      },
      this);
  cpu_.setExceptionHook([](void* u, uint32_t n) { static_cast<Executor*>(u)->onException(n); },
                        this);
}

void Executor::reset(uint32_t sp, std::string start_fault) {
  prepaid_ = false;
  debug_stop_ = {};
  lowest_sp_ = sp;
  read_sp_next_ = false;
  prev_end_ = BlockEnd::None;
  start_fault_ = std::move(start_fault);
  forgetLoops();
  if (!divides_hooked_) hookDivides(0, kFlashSize);  // after that, forgetCode keeps them
  divides_hooked_ = true;
}

void Executor::hookDivides(uint32_t begin, uint32_t end) {
  // Every halfword that could start one: a match in data or in the middle of
  // another instruction is never executed as an instruction, so its hook is
  // never called.
  begin &= ~1u;
  end = std::min<uint32_t>(end, kFlashSize - 2);
  for (uint32_t a = begin; a < end; a += 2) {
    if (!divideAt(a) || !divide_hooks_.insert(a).second) continue;
    cpu_.addInstructionHook(
        a,
        [](uc_struct*, uint64_t address, uint32_t, void* user) {
          auto* self = static_cast<Executor*>(user);
          if (!self->debug_hooked_) self->chargeDivide(static_cast<uint32_t>(address));
        },
        this);
  }
}

std::optional<CycleModel::Divide> Executor::divideAt(uint32_t address) const {
  uint16_t first = 0, second = 0;
  std::memcpy(&first, memory_.flash.data() + address, 2);
  std::memcpy(&second, memory_.flash.data() + address + 2, 2);
  return CycleModel::divideOf(first, second);
}

void Executor::chargeDivide(uint32_t address) {
  if (stopped_ || divide_hooks_.count(address) == 0) return;
  const std::optional<CycleModel::Divide> d = divideAt(address);
  if (!d) return;  // reprogrammed since
  const uint32_t extra = CycleModel::divideCycles(cpu_.reg(d->n), cpu_.reg(d->m), d->is_signed) -
                         CycleModel::kDivideInBlock;
  // The instructions after it in its block start later by as much.
  cycles_ += extra;
  block_start_ += extra;
}

uint64_t Executor::cpuNs() const {
  const unsigned __int128 d =
      static_cast<unsigned __int128>(cycles_ - base_cycles_) * 1000000000ull;
  return base_ns_ + static_cast<uint64_t>(d / clock_hz_);
}

uint64_t Executor::cycleNs(uint64_t cycle) const {
  if (cycle >= base_cycles_) {
    const unsigned __int128 d =
        static_cast<unsigned __int128>(cycle - base_cycles_) * 1000000000ull;
    return base_ns_ + static_cast<uint64_t>(d / clock_hz_);
  }
  const unsigned __int128 back =
      (static_cast<unsigned __int128>(base_cycles_ - cycle) * 1000000000ull + clock_hz_ - 1) /
      clock_hz_;
  return back >= base_ns_ ? 0 : base_ns_ - static_cast<uint64_t>(back);
}

uint64_t Executor::cyclesAt(uint64_t t) const {
  if (t <= base_ns_) return base_cycles_;
  const unsigned __int128 n = static_cast<unsigned __int128>(t - base_ns_) * clock_hz_;
  return base_cycles_ + static_cast<uint64_t>((n + 999999999ull) / 1000000000ull);
}

const BlockInfo& Executor::block(uint32_t address, uint32_t size) {
  if (address < kFlashSize) {
    const int32_t i = flash_index_[address >> 1];
    if (i >= 0) {
      const BlockInfo& b = blocks_[static_cast<size_t>(i)];
      if (b.size == size) return b;
    }
  }
  return decodeBlock(address, size);
}

const BlockInfo& Executor::decodeBlock(uint32_t address, uint32_t size) {
  const bool in_flash = static_cast<uint64_t>(address) + size <= kFlashSize;
  const uint8_t* code = memory_.at(address, size);
  BlockInfo info = code != nullptr ? model_.decode(code, address, size) : BlockInfo{};
  info.address = address;
  info.size = size;
  CycleModel::finish(info);
  if (!in_flash) {
    scratch_ = info;  // not cached: only flash is known not to change
    return scratch_;
  }
  const int32_t i = flash_index_[address >> 1];
  if (i >= 0) {
    blocks_[static_cast<size_t>(i)] = info;
    return blocks_[static_cast<size_t>(i)];
  }
  blocks_.push_back(info);
  flash_index_[address >> 1] = static_cast<int32_t>(blocks_.size() - 1);
  return blocks_.back();
}

void Executor::forgetCode(uint32_t address, uint32_t size) {
  for (uint64_t a = address; a < static_cast<uint64_t>(address) + size && a < kFlashSize; a += 2)
    flash_index_[a >> 1] = -1;
  // A block that starts before the range may reach into it.
  for (uint32_t a = address >= 0x1000 ? address - 0x1000 : 0; a < address; a += 2) {
    const int32_t i = flash_index_[a >> 1];
    if (i >= 0 && a + blocks_[static_cast<size_t>(i)].size > address) flash_index_[a >> 1] = -1;
  }
  cpu_.forgetCode(address, size);
  hookDivides(address >= 2 ? address - 2 : 0, address + size);
  analyser_.forgetCode(address, size);
  idle_steps_.forgetCode(address, size);
  insn_accesses_.clear();
  forgetLoops();
}

void Executor::onBlock(uint32_t address, uint32_t size) {
  if (first_block_) {
    first_block_ = false;
  } else {
    resuming_ = false;
  }
  if (prepaid_) {
    prepaid_ = false;
    // The rest of the block a debugger stopped in, charged when it began:
    // the core translates it as a block of its own that ends where that one
    // ends.
    if (!stopped_ && address >= cur_block_ && address + size == cur_block_ + cur_size_) {
      in_access_ = false;
      return;
    }
  }
  if (cycles_ >= stop_cycles_) {  // also the case once the run has stopped
    if (!debug_hooked_ || stopped_) {
      cpu_.stopBefore(address);  // the block does not run; the next run starts with it
      return;
    }
    end_slice_ = true;  // charged below; the code hook stops before it runs
  }
  in_access_ = false;
  if (fp_pending_) {  // the block ran its floating-point instruction with CP10/CP11 denied
    fp_pending_ = false;
    fault("usage fault (NOCP): floating-point instruction at " +
          diagnostics_.describePc(fp_pending_at_) + " while CPACR (" + hex32(checks_.cpacr()) +
          ") denies CP10/CP11; set bits 0x00f00000 first");
    return;
  }
  const BlockInfo& b = block(address, size);
  if (watch_ != nullptr && watch_->stopBefore(address, b)) {
    paused_ = true;
    cpu_.stopBefore(address);
    return;
  }
  if (!exact_ && !step_seen_ && skipAt(address, size, b)) {
    cpu_.stopBefore(address);  // the slice ends here, as it would have after the skipped passes
    refused_block_ = true;
    return;
  }
  uint64_t cost = b.cycles;
  // The branch that ended the previous block: taken unless it was
  // conditional and this is its fall-through.
  if (branchTaken(prev_end_, address, prev_fallthrough_))
    cost += b.entry_refill[isIndirect(prev_end_)];
  if (b.needs_checks || read_sp_next_) {
    checkBlock(b, address);
    if (stopped_) return;
  }
  prev_end_ = b.end;
  prev_fallthrough_ = address + size;
  cur_block_ = address;
  cur_size_ = size;
  block_start_ = cycles_ + (cost - b.cycles);  // after the refill of the branch into it
  cycles_ += cost;
  instructions_ += b.instructions;
}

void Executor::checkBlock(const BlockInfo& b, uint32_t address) {
  if (read_sp_next_) {
    lowest_sp_ = std::min(lowest_sp_, cpu_.sp());
    read_sp_next_ = false;
  }
  if (b.uses_fp && !checks_.fpu_enabled() && b.store_before_fp) {
    // A store before it may grant CP10/CP11 (cpacrWritten decides).
    fp_pending_ = true;
    fp_pending_at_ = b.first_fp_address;
  } else if (b.uses_fp && !checks_.fpu_enabled()) {
    fault("usage fault (NOCP): floating-point instruction at " +
          diagnostics_.describePc(b.first_fp_address) + " while CPACR (" + hex32(checks_.cpacr()) +
          ") denies CP10/CP11; set bits 0x00f00000 first");
    return;
  }
  if (b.self_loop) {
    fault("the firmware hangs: an endless loop at " + diagnostics_.describePc(address) +
          " that nothing can leave");
    return;
  }
  if (b.sleeps) {
    fault("the firmware sleeps forever: WFI at " + diagnostics_.describePc(b.wfi_address) +
          " and no interrupt is modelled to wake it");
    return;
  }
  if (b.sp_min_delta < 0) {
    const uint32_t sp = cpu_.sp();
    lowest_sp_ =
        std::min(lowest_sp_, static_cast<uint32_t>(static_cast<int64_t>(sp) + b.sp_min_delta));
  }
  if (b.sp_unknown) read_sp_next_ = true;
}

void Executor::cpacrWritten(uint32_t value, bool grants) {
  if (!fp_pending_ || !grants) return;
  fp_pending_ = false;
  const uint32_t store =
      diagnostics_.locateAccess(access_address_, access_write_, cur_block_, cur_size_);
  const uint8_t* code = memory_.at(cur_block_, cur_size_);
  if (code != nullptr && model_.isbBetween(code, cur_block_, cur_size_, store, fp_pending_at_))
    return;
  // Architecturally the new CPACR is certain only after an ISB: the
  // instruction behind the store may still see CP10/CP11 denied.
  fault("usage fault (NOCP): floating-point instruction at " +
        diagnostics_.describePc(fp_pending_at_) + " follows the store of " + hex32(value) +
        " to CPACR at " + diagnostics_.describePc(store) +
        " with no ISB between, so it may still see CP10/CP11 denied; put DSB and ISB after "
        "the store");
}

bool Executor::runUntil(uint64_t time_ns) {
  if (!stopped_ && !start_fault_.empty()) fault(start_fault_);
  paused_ = false;
  debug_stop_ = {};
  if (stopped_) {
    events_.flush();
    return false;
  }
  run_target_ns_ = time_ns;
  stop_cycles_ = cyclesAt(time_ns);
  beginResume();
  while (!stopped_ && !paused_ && cycles_ < stop_cycles_ &&
         debug_stop_.kind == DebugStop::Kind::None) {
    runCore();
    events_.flush();
  }
  endResume();
  in_access_ = false;
  if (!paused_) scheduler_.runDue(cpuNs());
  events_.flush();
  return !stopped_;
}

void Executor::runCore() {
  std::string err;
  refused_block_ = false;
  const Cpu::Result r = cpu_.run(cpu_.pc(), &err);
  if (fault_pc_) {
    cpu_.setReg(Reg::Pc, *fault_pc_);
    fault_pc_.reset();
  }
  const uint32_t pc = cpu_.pc();
  switch (r) {
    case Cpu::Result::Stopped: break;
    case Cpu::Result::InvalidInstruction:
      if ((cpu_.reg(Reg::Xpsr) & (1u << 24)) == 0) {
        // A branch to an even address leaves Thumb state, which the
        // Cortex-M4 cannot run.
        fault("usage fault (INVSTATE): a branch to " + hex32(pc) +
              " with bit 0 clear; the chip would enter FaultISR and hang");
      } else {
        fault("usage fault: undefined instruction at " + diagnostics_.describePc(pc) +
              "; the chip would enter FaultISR and hang");
      }
      break;
    case Cpu::Result::MemoryFault:
      if (!stopped_)
        fault("memory fault (" + err + ") in the block at " + diagnostics_.describePc(pc));
      break;
    case Cpu::Result::Exception:
      if (!stopped_) fault(std::string("processor exception at ") + diagnostics_.describePc(pc));
      break;
    case Cpu::Result::Error:
      fault("the CPU core stopped: " + err + " at " + diagnostics_.describePc(pc));
      break;
  }
}

void Executor::onMemoryFault(Cpu::Access access, uint32_t address, unsigned size,
                             bool write_protect) {
  if (stopped_) return;
  in_access_ = access != Cpu::Access::Fetch;
  access_address_ = address;
  access_write_ = access == Cpu::Access::Write;
  fault(diagnostics_.memoryFault(access, address, size, write_protect, where()));
}

void Executor::onException(uint32_t number) {
  if (stopped_) return;
  // The core reports SVC with the address after the instruction.
  const uint32_t pc = number == 2 ? cpu_.pc() - 2 : cpu_.pc();
  fault(std::string(Diagnostics::exceptionName(number)) + " at " + diagnostics_.describePc(pc) +
        "; the chip would enter its fault handler and hang");
}

bool Executor::beginAccess(uint32_t address, bool write) {
  if (stopped_) return false;
  in_access_ = false;
  // Timed actions due by now run first. The common case, nothing due, costs
  // a comparison of cycles: the time of the next action is turned into
  // cycles once (cpuNs() >= t exactly when cycles_ >= cyclesAt(t)).
  if (const auto next = scheduler_.nextTime()) {
    if (*next != due_ns_) {
      due_ns_ = *next;
      due_cycles_ = cyclesAt(*next);
    }
    if (cycles_ >= due_cycles_) {
      if (idle_.phase != 0) idle_.spoiled = true;  // what the pass loads changes
      scheduler_.runDue(cpuNs());
    }
  }
  in_access_ = true;
  access_address_ = address;
  access_write_ = write;
  return !stopped_;
}

uint64_t Executor::accessCycle() const {
  if (!in_access_) return cycles_;
  const uint8_t* code = memory_.at(cur_block_, cur_size_);
  if (code == nullptr) return block_start_;
  const uint32_t pc =
      diagnostics_.locateAccess(access_address_, access_write_, cur_block_, cur_size_);
  return block_start_ + model_.cyclesBefore(code, cur_block_, cur_size_, pc);
}

std::string Executor::where() const {
  if (!in_access_) return "";
  return " at " + diagnostics_.describePc(diagnostics_.locateAccess(access_address_, access_write_,
                                                                    cur_block_, cur_size_));
}

void Executor::changeClock(uint32_t hz, const std::string& remark) {
  const uint64_t now = cpuNs();
  if (hz == 0) {
    fault("the system clock stops: " + remark + where());
    return;
  }
  base_ns_ = now;
  base_cycles_ = cycles_;
  clock_hz_ = hz;
  due_ns_ = ~uint64_t{0};  // to be turned into cycles at the new clock
  stop_cycles_ = cyclesAt(run_target_ns_);
  if (!remark.empty())
    warnOnce("clock:" + remark, "system clock " + std::to_string(hz) + " Hz: " + remark + where());
}

void Executor::emit(Event event) {
  ++events_emitted_;
  event.time_ns = nowNs();
  events_.push(std::move(event));
}

void Executor::warn(const std::string& text) {
  Event e;
  e.kind = Event::Kind::Warning;
  e.text = text;
  emit(std::move(e));
}

void Executor::warnOnce(const std::string& key, const std::string& text) {
  if (events_.firstTime(key)) warn(text);
}

void Executor::fault(const std::string& text) {
  if (stopped_) return;
  stopped_ = true;
  stop_cycles_ = 0;
  stop_reason_ = text;
  // The core stops at the start of the block: a debugger looks at the
  // instruction that made the access.
  if (in_access_)
    fault_pc_ = diagnostics_.locateAccess(access_address_, access_write_, cur_block_, cur_size_);
  Event e;
  e.kind = Event::Kind::Fault;
  e.text = text;
  emit(std::move(e));
  cpu_.stop();
}

}  // namespace huectl::sim
