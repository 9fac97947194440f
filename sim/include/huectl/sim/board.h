// The virtual TM4C123GH6PM board: runs a firmware ELF image on an emulated
// Cortex-M4 with the port A, port F, UART0 and system-control peripherals.
//
// Time is virtual and deterministic: it advances by a cycle estimate for every
// executed instruction at the clock that system control selects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "huectl/sim/chip.h"
#include "huectl/sim/debug.h"
#include "huectl/sim/events.h"
#include "huectl/sim/registers.h"
#include "huectl/sim/skip_stats.h"

namespace huectl::sim {

struct Stats {
  uint64_t instructions = 0;
  uint64_t cycles = 0;
  uint64_t bytes_tx = 0;      // bytes the board sent
  uint64_t bytes_rx = 0;      // bytes that reached the receive FIFO
  uint64_t rx_overruns = 0;   // bytes from the PC lost because the receive FIFO was full
  uint64_t tx_fifo_full = 0;  // bytes the firmware wrote to a full transmit FIFO (lost)
  uint64_t button_events = 0;
  uint32_t lowest_sp = 0;  // lowest stack pointer seen
  // Bytes that could not cross the serial line at all (pins not routed,
  // receiver off, the firmware's frame not matching the PC's, or a rate so
  // far off that the receiver reads nothing).
  uint64_t bytes_dropped = 0;
};

class Board {
 public:
  struct Options {
    uint64_t ram_seed = 1;      // seeds the random SRAM contents at power-on
    bool strict = true;         // unmodelled register access stops the run
    uint32_t pc_baud = 115200;  // line rate of the PC end of the serial line
    // Runs every instruction. Otherwise loops that provably repeat are
    // skipped, with the same state, cycles, instructions and events as if
    // each pass had run (sim/README.md, "Skipping loops").
    bool exact = false;
  };

  // Loads an ELF image. Returns nullptr and sets *error on failure.
  static std::unique_ptr<Board> load(const std::string& elf_path, const Options& options,
                                     std::string* error);
  virtual ~Board() = default;

  // Events are delivered in virtual-time order while the board runs.
  virtual void onEvent(std::function<void(const Event&)> sink) = 0;

  // --- The PC end of the serial line, and the buttons.
  // Queues a byte on the line to the board. Bytes leave one after another at
  // the PC's line rate (ten bit times each), starting no earlier than now.
  virtual void sendByte(uint8_t byte, uint32_t rx_error_flags = 0) = 0;
  // Bytes sent but not yet at the board's end of the line.
  virtual size_t bytesToBoard() const = 0;
  // Presses or releases a button now.
  virtual void setButton(Button button, bool pressed) = 0;
  // Presses or releases a button at a virtual time (not before now), exactly
  // there however the run is sliced, stopped or stepped. A setButton of the
  // same button in the meantime cancels it.
  virtual void setButtonAt(uint64_t time_ns, Button button, bool pressed) = 0;
  virtual bool buttonPressed(Button button) const = 0;

  // --- Running.
  // Runs until the virtual time reaches time_ns or the run stops.
  // Returns false once the run has stopped (fault or strict-mode stop).
  virtual bool runUntil(uint64_t time_ns) = 0;
  bool runFor(uint64_t duration_ns) { return runUntil(nowNs() + duration_ns); }
  // A system reset, as the reset pin gives it: the core starts again from
  // the vector table and every peripheral returns to its reset state; SRAM
  // keeps its contents and virtual time goes on. A stopped run stays stopped.
  virtual void reset() = 0;

  virtual uint64_t nowNs() const = 0;
  virtual bool stopped() const = 0;
  virtual const std::string& stopReason() const = 0;  // one line

  // --- Observation.
  virtual uint32_t ledValue() const = 0;  // port F bits 1-3 as driven
  // Levels of PF0-PF4 (bit n = PFn) as they are now.
  virtual uint32_t pinLevels() const = 0;
  virtual uint32_t clockHz() const = 0;
  virtual Stats stats() const = 0;
  // What skipping loops saved.
  virtual SkipStats skipStats() const = 0;

  // --- Inspection, for tests and a debugger. None of it has side effects on
  // the board unless it says so.
  virtual std::optional<uint32_t> symbolAddress(const std::string& name) const = 0;
  // Reads a program variable by its ELF symbol (1, 2 or 4 bytes, sign-extended
  // for sizes below 4 only when the caller asks for it).
  virtual std::optional<int64_t> readVariable(const std::string& name) const = 0;
  virtual std::optional<int64_t> readVariable(const std::string& name, bool sign_extend) const = 0;
  virtual uint32_t readRegister(Reg reg) const = 0;
  virtual void writeRegister(Reg reg, uint32_t value) = 0;
  // Bytes of flash or SRAM (for buffers such as console_cmd_buffer); bytes
  // outside both read as 0.
  virtual std::vector<uint8_t> readMemory(uint32_t address, size_t length) const = 0;
  // A word of memory or a peripheral register, read without side effects.
  virtual uint32_t readMemory32(uint32_t address) const = 0;
  // A peripheral register without side effects (a UARTDR read does not pop
  // the receive FIFO); 0 where no model has a register.
  virtual uint32_t peekRegister(uint32_t address) const = 0;
  // A debugger's view of the bus: memory and peripheral registers, without
  // side effects. Bytes where the chip has nothing are absent (nullopt).
  virtual std::optional<std::vector<uint8_t>> debugRead(uint32_t address, size_t length) const = 0;
  // A debugger's store: to flash (as a debugger's load programs it) and
  // SRAM. Returns false, storing nothing, when a byte lies outside both.
  // A firmware store to flash still faults.
  virtual bool debugWrite(uint32_t address, const std::vector<uint8_t>& bytes) = 0;
  // After a debugger's stores to flash (the end of a load): while the flash
  // holds anything but the image the board was loaded with, its reports name
  // addresses only and its symbols find nothing (it knows no other image's
  // symbols); a warning says when that begins and ends. Returns whether the
  // flash holds the image.
  virtual bool flashWritten() = 0;

  // The chip as a debugger describes it: memory, the debug unit's
  // comparators, and every modelled register block with its registers and
  // fields (the models' own tables).
  virtual ChipInfo chip() const = 0;

  // --- Debugging (the GDB server). A breakpoint stops runUntil before the
  // instruction at its address runs; a watchpoint before the instruction
  // that would make a matching access to [address, address + length). A run
  // resumed at a breakpoint passes it. Stops and steps keep every cycle and
  // every event where a free run puts them. Loops with a breakpoint in
  // them, or a watchpoint on what they touch, run pass by pass (sim/README.md).
  virtual void setBreakpoint(uint32_t address, bool insert) = 0;
  virtual void setWatchpoint(uint32_t address, uint32_t length, WatchKind kind, bool insert) = 0;
  // A breakpoint lies in [begin, end).
  virtual bool hasBreakpointIn(uint32_t begin, uint32_t end) const = 0;
  // Executes one instruction. Returns false once the run has stopped.
  virtual bool step() = 0;
  // Why the last runUntil or step ended; cleared by the next one.
  virtual DebugStop debugStop() const = 0;
};

}  // namespace huectl::sim
