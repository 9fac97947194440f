// What the GDB server needs from the thing it debugs. The server speaks the
// protocol; a Target halts, steps, runs and answers for registers and memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

  // Inserts or removes a breakpoint or watchpoint. False if not supported.
  virtual bool setPoint(PointKind kind, uint32_t address, uint32_t length, bool insert) = 0;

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

  // A "monitor" command. Returns the text to show; *ok false for a command
  // the target does not know or whose arguments are wrong.
  virtual std::string monitor(std::string_view command, bool* ok) = 0;
};

}  // namespace huectl::gdb
