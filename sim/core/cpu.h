// The one seam to the CPU core: unicorn's ARMv7-M (Cortex-M4) emulator.
//
// Nothing outside cpu.cpp includes unicorn's header: registers are named by
// the board's own Reg. Callbacks are plain function pointers with a user
// pointer, so the per-block hook costs one indirect call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "huectl/sim/registers.h"

struct uc_struct;

namespace huectl::sim {

class Cpu {
 public:
  enum class Access { Read, Write, Fetch };

  // Called at the start of every translated block, before it executes.
  // Calling stop() from it prevents the block from running. It is handed to
  // the core as it is (the core's own callback type), as it runs per block.
  using BlockHook = void (*)(uc_struct* core, uint64_t address, uint32_t size, void* user);
  // Handed to the core as they are (its own callback types): one call per
  // access, offset from the start of the mapping.
  using MmioRead = uint64_t (*)(uc_struct* core, uint64_t offset, unsigned size, void* user);
  using MmioWrite = void (*)(uc_struct* core, uint64_t offset, unsigned size, uint64_t value,
                             void* user);
  // An access to unmapped memory or a write to read-only memory. The run
  // stops at once after it returns.
  using FaultHook = void (*)(void* user, Access access, uint32_t address, unsigned size,
                             bool write_protect);
  // A processor exception the core raised (SVC, BKPT, usage faults...).
  using ExceptionHook = void (*)(void* user, uint32_t number);

  Cpu();
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // Maps host memory that the caller owns (size a multiple of 1 KiB).
  void mapMemory(uint32_t address, size_t size, void* host, bool writable);
  void mapMmio(uint32_t address, size_t size, MmioRead read, MmioWrite write, void* user);
  // Maps host memory for data accesses only, through the core's I/O path.
  // unicorn 2.0.1 sends every store to plain RAM through its self-modifying-
  // code check (a tree allocation per store), which makes such a mapping more
  // than twice as fast for the firmware's stack-bound loops. Code cannot be
  // fetched from it.
  void mapDataMemory(uint32_t address, size_t size, uint8_t* host);

  void setBlockHook(BlockHook hook, void* user);
  // Called before every instruction runs, for a debugger's breakpoints,
  // watchpoints and steps; stop() from it keeps the instruction from running.
  // Installed once (the core only finishes removing a hook when a run ends,
  // and code translated meanwhile still calls it), it slows every
  // instruction, so it is set only when a debugger first needs it. Code
  // translated before is dropped, so that every instruction calls it.
  using CodeHook = void (*)(uc_struct* core, uint64_t address, uint32_t size, void* user);
  void setCodeHook(CodeHook hook, void* user, uint32_t code_begin, uint32_t code_end);
  // Called before the instruction at address runs, and before no other: code
  // elsewhere pays nothing for it. Added before the code at address is
  // translated (at load, or after forgetCode), never from within a run.
  void addInstructionHook(uint32_t address, CodeHook hook, void* user);
  void setFaultHook(FaultHook hook, void* user);
  void setExceptionHook(ExceptionHook hook, void* user);

  enum class Result { Stopped, InvalidInstruction, MemoryFault, Exception, Error };
  // Runs from pc (the Thumb bit is added) until stop() or a fault.
  Result run(uint32_t pc, std::string* error);
  void stop();
  // From the block hook: the block at pc does not run, and the run ends
  // with the pc there. (With a code hook set anywhere, the core leaves its
  // pc as last synchronised when the block hook stops it.)
  void stopBefore(uint32_t pc) {
    stop_pc_ = pc;
    stop();
  }

  uint32_t reg(Reg reg) const;
  void setReg(Reg reg, uint32_t value);
  uint32_t pc() const { return reg(Reg::Pc); }
  uint32_t sp() const { return reg(Reg::Sp); }
  // N, Z, C, V in bits 31 to 28.
  uint32_t flags() const { return reg(Reg::Xpsr) & 0xF0000000u; }
  void setFlags(uint32_t nzcv);
  // r0 to r14 and the application flags (N, Z, C, V, Q and GE of xPSR) in
  // one call.
  void readCore(uint32_t out[16]) const;

  // The addresses [*lo, *hi) whose bytes stores through data mappings
  // changed since the last call; false when they changed none.
  bool takeDataChanged(uint32_t* lo, uint32_t* hi) {
    const bool changed = dirty_lo_ < dirty_hi_;
    *lo = dirty_lo_;
    *hi = dirty_hi_;
    dirty_lo_ = ~0u;
    dirty_hi_ = 0;
    return changed;
  }

  // Stores made behind the core's back (a loop's passes applied at once)
  // changed [lo, hi): takeDataChanged reports them too.
  void markDataChanged(uint32_t lo, uint32_t hi) {
    dirty_lo_ = std::min(dirty_lo_, lo);
    dirty_hi_ = std::max(dirty_hi_, hi);
  }

  // Drops the core's translations of code in [address, address + size), after
  // the memory under them changed.
  void forgetCode(uint32_t address, uint32_t size);

 private:
  uc_struct* uc_ = nullptr;
  FaultHook fault_hook_ = nullptr;
  void* fault_user_ = nullptr;
  ExceptionHook exception_hook_ = nullptr;
  void* exception_user_ = nullptr;
  bool had_exception_ = false;
  bool had_fault_ = false;
  uint32_t dirty_lo_ = ~0u, dirty_hi_ = 0;
  std::optional<uint32_t> stop_pc_;
  struct DataMapping {
    uint8_t* host;
    uint32_t address;
    Cpu* cpu;
  };
  std::vector<std::unique_ptr<DataMapping>> data_maps_;

  static uint64_t dataRead(uc_struct* uc, uint64_t offset, unsigned size, void* user);
  static void dataWrite(uc_struct* uc, uint64_t offset, unsigned size, uint64_t value, void* user);

  static bool onUnmapped(uc_struct* uc, int type, uint64_t address, int size, int64_t value,
                         void* user);
  static void onInterrupt(uc_struct* uc, uint32_t number, void* user);
};

}  // namespace huectl::sim
