// Runs the core in virtual time: the cache of decoded blocks, cycle
// accounting at the current clock, the run loop in slices up to a target
// time, hang and sleep detection, the stack watermark and the state of the
// run (going, or stopped with a reason).
//
// Virtual time is cycles at the current clock since the last clock change,
// plus the time of that change. Timed actions (the serial line) run from the
// scheduler at the time of the next memory-mapped access or at the end of a
// slice, whichever comes first, so a model sees them before the access that
// could observe them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/cpu.h"
#include "core/cycle_model.h"
#include "core/diagnostics.h"
#include "core/event_queue.h"
#include "core/fastforward.h"
#include "core/idle_steps.h"
#include "core/memory_map.h"
#include "core/scheduler.h"
#include "huectl/sim/debug.h"
#include "huectl/sim/skip_stats.h"

namespace huectl::sim {

class Executor {
 public:
  // What the executor asks of the machine about the core's own state.
  struct Checks {
    std::function<bool()> fpu_enabled;  // CP10/CP11 granted
    std::function<uint32_t()> cpacr;    // for the report when they are not
  };

  // Stops a run before a block starts: the hook point for a debugger's
  // breakpoints and single steps. A run stopped this way may be resumed;
  // the watch is asked again before the same block.
  class Watch {
   public:
    virtual ~Watch() = default;
    virtual bool stopBefore(uint32_t address, const BlockInfo& block) = 0;
    // Asked before passes of a loop are skipped, with the address ranges
    // (start, bytes) of the loop's code and of the RAM it touches (none for
    // idle passes, which change nothing): a breakpoint or watchpoint there
    // must return false, and the loop then runs pass by pass. While a watch
    // is set nothing is skipped unless it says so.
    using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
    virtual bool maySkip(const Ranges& code, const Ranges& ram) {
      (void)code, (void)ram;
      return false;
    }
  };

  Executor(Cpu& cpu, const CycleModel& model, Memory& memory, const Diagnostics& diagnostics,
           Scheduler& scheduler, EventQueue& events, uint32_t clock_hz);
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  void setChecks(Checks checks) { checks_ = std::move(checks); }
  void setWatch(Watch* watch) { watch_ = watch; }
  // Runs every instruction: no loop is skipped.
  void setExact(bool exact) { exact_ = exact; }
  const SkipStats& skipStats() const { return skip_; }

  // The idle watch follows a pass: the machine reports its device accesses
  // (a load steady until that virtual time; whether a store changed nothing).
  bool watchingIdle() const { return idle_.phase != 0; }
  void idleLoad(uint64_t steady_until_ns) {
    idle_.horizon_ns = std::min(idle_.horizon_ns, steady_until_ns);
  }
  void idleStore(bool changes_nothing) {
    if (!changes_nothing) idle_.spoiled = true;
  }
  // Something outside the firmware changed the board (a byte on the line, a
  // button, a debugger's store): passes seen so far prove nothing.
  void inputChanged() {
    idle_.phase = 0;
    idle_.next_cooldown = IdleWatch::kCooldown;
  }

  // The core leaves reset: it starts at the pc the core's registers hold.
  // start_fault: why it cannot ("" when it can), reported when the run starts.
  void reset(uint32_t sp, std::string start_fault);

  // Runs until the virtual time reaches time_ns, the run stops, or a watch
  // stops it. Returns false once the run has stopped.
  bool runUntil(uint64_t time_ns);
  bool pausedByWatch() const { return paused_; }

  // Virtual time of the access or timed action being handled.
  uint64_t nowNs() const { return scheduler_.running() ? scheduler_.current() : cpuNs(); }
  uint32_t clockHz() const { return clock_hz_; }
  // System control changed the clock: hz 0 stops it (a fault).
  void changeClock(uint32_t hz, const std::string& remark);

  // A memory-mapped access begins: timed actions due by now run first.
  // Returns false when the run has stopped.
  bool beginAccess(uint32_t address, bool write);
  // What follows is not about an access of the firmware (a button, a byte
  // from the line).
  void leaveAccess() { in_access_ = false; }
  // " at pc ... (function+0x..: instruction)" of the access being handled, "" outside one.
  std::string where() const;
  // The cycle at which the instruction making the access being handled
  // starts, exact within its block; outside an access the cycles so far.
  uint64_t accessCycle() const;
  // The virtual time at which the cycle count reaches cycle at the current
  // clock (a cycle before the last clock change counts back at the new one).
  uint64_t cycleNs(uint64_t cycle) const;

  void emit(Event event);  // stamped with nowNs()
  void warn(const std::string& text);
  void warnOnce(const std::string& key, const std::string& text);
  // Stops the run: the chip would fault here.
  void fault(const std::string& text);
  bool stopped() const { return stopped_; }
  const std::string& stopReason() const { return stop_reason_; }

  uint64_t instructions() const { return instructions_; }
  uint64_t cycles() const { return cycles_; }
  uint32_t lowestSp() const { return lowest_sp_; }

  // CPACR was written with value: if a floating-point instruction later in
  // this block waits on the check, it passes after an ISB and faults without.
  void cpacrWritten(uint32_t value, bool grants);

  // Flash changed under [address, address + size): decode it again.
  void forgetCode(uint32_t address, uint32_t size);

  // --- A debugger (executor_debug.cpp). A breakpoint stops a run before the
  // instruction at its address, a watchpoint before the instruction that
  // would make a matching access; a run resumed there passes it once. Stops
  // and steps keep every cycle and every event where a free run puts them:
  // a stop can fall inside a block whose cycles were charged when it began,
  // and the rest of that block is then prepaid, run uncharged on resume.
  //
  // The first breakpoint, watchpoint or step sets a hook on every
  // instruction (Cpu::setCodeHook), which stays. With it the core no longer
  // reliably keeps a block from running when the block hook stops the run,
  // so from then on a run's time ends by charging the block and stopping
  // before its first instruction (again leaving it prepaid). Loops are
  // skipped only where no breakpoint lies in their code and no watchpoint
  // on what they touch (debuggerAllows), and not during a step.
  void setBreakpoint(uint32_t address, bool insert);
  void setWatchpoint(uint32_t address, uint32_t length, WatchKind kind, bool insert);
  bool hasBreakpointIn(uint32_t begin, uint32_t end) const;
  // Executes one instruction. Returns false once the run has stopped.
  bool step();
  // Why the last runUntil or step ended; cleared by the next one.
  const DebugStop& debugStop() const { return debug_stop_; }
  // A debugger wrote the pc: the run goes on from there.
  void pcWritten() { prepaid_ = false; }

 private:
  Cpu& cpu_;
  const CycleModel& model_;
  Memory& memory_;
  const Diagnostics& diagnostics_;
  Scheduler& scheduler_;
  EventQueue& events_;
  Checks checks_;
  Watch* watch_ = nullptr;

  uint64_t cycles_ = 0;
  uint64_t base_cycles_ = 0;
  uint64_t base_ns_ = 0;
  uint32_t clock_hz_;
  uint64_t stop_cycles_ = 0;
  uint64_t run_target_ns_ = 0;
  uint64_t instructions_ = 0;
  bool paused_ = false;

  // Translated blocks, decoded once (flash) and looked up by address.
  std::vector<int32_t> flash_index_;
  std::vector<BlockInfo> blocks_;
  BlockInfo scratch_;
  BlockEnd prev_end_ = BlockEnd::None;  // how the previous block ended
  uint32_t prev_fallthrough_ = 0;
  uint32_t cur_block_ = 0, cur_size_ = 0;
  uint64_t block_start_ = 0;  // the cycle the current block's first instruction starts
  bool read_sp_next_ = false;
  uint32_t lowest_sp_ = 0;

  // A floating-point instruction of the current block behind a store, while
  // CPACR denied CP10/CP11 at the block's start: settled by a CPACR store in
  // the block, else a fault when the block is over.
  bool fp_pending_ = false;
  uint32_t fp_pending_at_ = 0;

  bool in_access_ = false;
  uint32_t access_address_ = 0;
  bool access_write_ = false;
  // The next timed action's time and the first cycle count at or after it.
  uint64_t due_ns_ = ~uint64_t{0}, due_cycles_ = 0;

  // Skipping loops (executor_skip.cpp). The counted-loop watch: the blocks of
  // one pass since the last backward branch, and how long to wait before
  // trying a refused loop again.
  struct LoopWatch {
    bool active = false;
    uint32_t head = 0;
    uint8_t count = 0;
    std::array<int32_t, 8> blocks{};
  };
  struct Backoff {
    uint32_t strikes = 0;
    uint32_t wait = 0;
    // The blocks of one pass, as last proven (count 0: none).
    uint8_t count = 0;
    std::array<int32_t, 8> blocks{};
  };
  // The idle watch: a pass from head back to head that leaves the core and
  // SRAM as they were, stores nothing that changes anything and loads only
  // device registers steady until horizon_ns.
  struct IdleWatch {
    uint32_t head = 0;
    // 0 not following a pass; 1 following the first; 2 a pass repeated;
    // 3 a pass moved only counters (IdleSteps).
    uint8_t phase = 0;
    bool spoiled = false;
    // Blocks to run before following another candidate after one failed;
    // it doubles while candidates keep failing.
    static constexpr uint32_t kCooldown = 4096, kMaxCooldown = kCooldown << 6;
    uint32_t blocks = 0, failures = 0, cooldown = 0, next_cooldown = kCooldown;
    std::array<uint32_t, 16> state{};
    uint64_t cycles = 0, instructions = 0, events = 0;
    uint64_t horizon_ns = 0;
    Watch::Ranges code;               // blocks of the pass, for the watch
    std::vector<uint8_t> ram;         // SRAM as the pass found it
    uint32_t ram_lo = 0, ram_hi = 0;  // what the last pass stored, to refresh it
    // Phase 3: the registers that move (IdleSteps' counters), by step each.
    // Outside phase 2: the registers as each block of the pass began, and
    // the loops skipped in it.
    uint16_t counters = 0;
    std::array<uint32_t, 13> step{};
    std::vector<std::optional<IdleSteps::Core>> at_block;
    Watch::Ranges skipped;
  };
  bool exact_ = false;
  uint64_t events_emitted_ = 0;
  SkipStats skip_;
  LoopAnalyser analyser_;
  LoopPlan plan_;  // kept for its buffers
  LoopWatch loop_;
  std::unordered_map<uint32_t, Backoff> backoff_;
  Backoff* last_backoff_ = nullptr;  // backoff_[last_backoff_head_]
  uint32_t last_backoff_head_ = 0;
  IdleWatch idle_;
  IdleSteps idle_steps_;
  class CoreView;
  // At the start of a block, before it is charged: true when the run must
  // stop before it.
  bool skipAt(uint32_t address, uint32_t size, const BlockInfo& b);
  bool fastForward(uint32_t head, bool known = false);
  // fresh: the watch starts (else it follows on from the pass just seen).
  void idleBegin(const std::array<uint32_t, 16>& state, bool fresh = false);
  void idleGiveUp();
  bool idleAtHead();
  void forgetLoops();
  bool debuggerAllows(const Watch::Ranges& code, const Watch::Ranges* ram) const;
  // The block hook kept the block from running; the code hook may still be
  // called for its first instruction, which does not run.
  bool refused_block_ = false;

  bool stopped_ = false;
  std::string stop_reason_;
  std::string start_fault_;

  // The debugger's state (executor_debug.cpp).
  struct PointWatch {
    uint32_t address, length;
    WatchKind kind;
  };
  std::set<uint32_t> breakpoints_;
  std::vector<PointWatch> watches_;
  std::unordered_map<uint32_t, std::vector<CycleModel::MemAccess>> insn_accesses_;
  DebugStop debug_stop_;
  bool debug_hooked_ = false;
  bool end_slice_ = false;  // the run's time is up at the block charged last
  bool prepaid_ = false;
  bool resuming_ = false, first_block_ = false;
  uint32_t resume_pc_ = 0;
  std::optional<uint32_t> step_seen_;  // instructions seen in a step
  std::optional<uint32_t> fault_pc_;   // the instruction an access fault stopped at
  void hookDebug();
  void onCode(uint32_t address);
  std::optional<DebugStop> watchHit(uint32_t address);
  void beginResume();
  void endResume();
  // Runs the core from its pc and reports how it ended when that was a fault.
  void runCore();

  // Divides cost what their operands make them (CycleModel::divideCycles):
  // a hook on each divide in flash charges the rest of it as it runs, or,
  // under a debugger, the code hook does when it lets the divide run.
  std::set<uint32_t> divide_hooks_;
  bool divides_hooked_ = false;  // flash scanned once, at load
  void hookDivides(uint32_t begin, uint32_t end);
  std::optional<CycleModel::Divide> divideAt(uint32_t address) const;  // in flash, below its end
  void chargeDivide(uint32_t address);

  uint64_t cpuNs() const;
  uint64_t cyclesAt(uint64_t t) const;
  void onBlock(uint32_t address, uint32_t size);
  const BlockInfo& block(uint32_t address, uint32_t size);
  const BlockInfo& decodeBlock(uint32_t address, uint32_t size);
  void checkBlock(const BlockInfo& b, uint32_t address);
  void onMemoryFault(Cpu::Access access, uint32_t address, unsigned size, bool write_protect);
  void onException(uint32_t number);
};

}  // namespace huectl::sim
