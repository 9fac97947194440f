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

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "core/cycle_model.h"
#include "core/diagnostics.h"
#include "core/event_queue.h"
#include "core/memory_map.h"
#include "core/scheduler.h"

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
  };

  Executor(Cpu& cpu, const CycleModel& model, const Memory& memory, const Diagnostics& diagnostics,
           Scheduler& scheduler, EventQueue& events, uint32_t clock_hz);
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  void setChecks(Checks checks) { checks_ = std::move(checks); }
  void setWatch(Watch* watch) { watch_ = watch; }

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
  bool beginAccess(uint32_t address);
  // What follows is not about an access of the firmware (a button, a byte
  // from the line).
  void leaveAccess() { in_access_ = false; }
  // " at pc ... (function+0x..: instruction)" of the access being handled, "" outside one.
  std::string where() const;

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

  // Flash changed under [address, address + size): decode it again.
  void forgetCode(uint32_t address, uint32_t size);

 private:
  Cpu& cpu_;
  const CycleModel& model_;
  const Memory& memory_;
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
  bool read_sp_next_ = false;
  uint32_t lowest_sp_ = 0;

  bool in_access_ = false;
  uint32_t access_address_ = 0;

  bool stopped_ = false;
  std::string stop_reason_;
  std::string start_fault_;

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
