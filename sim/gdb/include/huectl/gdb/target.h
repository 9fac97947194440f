// What the GDB server needs from the thing it debugs. The server speaks the
// protocol; a Target halts, steps, runs and answers for registers and memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "huectl/gdb/target_description.h"

namespace huectl::gdb {

// Signal numbers as gdb's remote protocol numbers them.
namespace signal {
inline constexpr int kInt = 2;
inline constexpr int kIll = 4;
inline constexpr int kTrap = 5;
inline constexpr int kAbrt = 6;
inline constexpr int kFpe = 8;
inline constexpr int kKill = 9;
inline constexpr int kBus = 10;
inline constexpr int kSegv = 11;
}  // namespace signal

enum class PointKind { Software, Hardware, WriteWatch, ReadWatch, AccessWatch };

struct Stop {
  enum class Kind {
    Signal,  // halted with signal_number (a breakpoint or a step is kTrap)
    Watch,   // a watchpoint of watch_kind hit data_address; signal kTrap
    Exited,  // the run is over (exit_code); the session ends
  };
  Kind kind = Kind::Signal;
  int signal_number = signal::kTrap;
  PointKind watch_kind = PointKind::WriteWatch;
  uint32_t data_address = 0;
  int exit_code = 0;
  // One line for the debugger's console (why the target stopped), or empty.
  std::string message;
};

// A range of the target's address space as the debugger's memory map names
// it (qXfer:memory-map:read). gdb refuses accesses outside every region,
// places hardware breakpoints in flash and programs flash with the flash
// packets, erasing whole blocks.
struct MemoryRegion {
  enum class Kind { Ram, Rom, Flash };
  Kind kind = Kind::Ram;
  uint32_t start = 0;
  uint32_t length = 0;
  uint32_t block_size = 0;  // flash: the erase block
};

class Target {
 public:
  virtual ~Target() = default;

  // The 32-bit registers of the target description (target_description.h).
  virtual std::optional<uint32_t> readRegister(Reg reg) = 0;
  virtual bool writeRegister(Reg reg, uint32_t value) = 0;
  // A debugger's read: no side effects on peripherals. Returns how many bytes
  // from the start could be read (0 when address itself is outside the map).
  virtual size_t readMemory(uint32_t address, std::span<uint8_t> out) = 0;
  // A debugger's write (also to flash). False when any byte is outside the map.
  virtual bool writeMemory(uint32_t address, std::span<const uint8_t> data) = 0;

  // Inserts or removes a breakpoint or watchpoint. Returns "" when done,
  // otherwise why not (no comparator free, a range the hardware cannot
  // watch): the debugger shows it.
  virtual std::string setPoint(PointKind kind, uint32_t address, uint32_t length, bool insert) = 0;

  // The memory map; empty when the target offers none.
  virtual std::vector<MemoryRegion> memoryMap() { return {}; }
  // A debugger's load into flash (vFlashErase, vFlashWrite, vFlashDone):
  // erases whole blocks, programs erased bytes, and is told when the load is
  // over. False (nothing changed) for a range outside flash.
  virtual bool eraseFlash(uint32_t address, uint32_t length) {
    (void)address, (void)length;
    return false;
  }
  virtual bool writeFlash(uint32_t address, std::span<const uint8_t> data) {
    (void)address, (void)data;
    return false;
  }
  virtual void flashDone() {}

  // Executes one instruction and reports why it stopped there.
  virtual Stop step() = 0;
  // Runs on for a slice (the target's choice of length). Returns the stop if
  // the target stopped in it; nullopt if it is still running.
  virtual std::optional<Stop> run() = 0;
  // Why the target is halted now (the answer to "?").
  virtual Stop haltReason() = 0;

  // A debugger connected: the target halts where it is.
  virtual void attach() {}
  // The debugger went away (detach or lost connection): the target runs on.
  virtual void detach() {}
  // The debugger asked to end the run.
  virtual void kill() {}
  // Extended-remote: starts the program again, from reset (vRun). The stop
  // it is in then; nullopt when it cannot start again.
  virtual std::optional<Stop> restart() { return std::nullopt; }

  // A "monitor" command. Returns the text to show; *ok false for a command
  // that failed (unknown, wrong arguments, refused): the debugger then sees
  // an error after the text.
  virtual std::string monitor(std::string_view command, bool* ok) = 0;
};

}  // namespace huectl::gdb
