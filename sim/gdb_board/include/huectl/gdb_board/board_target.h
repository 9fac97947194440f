// The virtual board as a GDB server's target: the debugger's registers
// mapped onto the board's, memory through the board's bus and the chip's
// memory map, flash programmed as a probe programs it, breakpoints and
// watchpoints in the executor within the chip's debug comparators, monitor
// commands for the buttons, the serial line, time and the register blocks,
// and stops with the signal gdb expects. The one place that knows both the
// board and the GDB protocol library.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "huectl/gdb/target.h"
#include "huectl/sim/board.h"

namespace huectl::gdb_board {

class BoardTarget final : public gdb::Target {
 public:
  struct Options {
    // The end of the run (--run-for): the session ends there.
    uint64_t end_ns = UINT64_MAX;
    // How far one slice of a free run may go from now (the caller's pacing:
    // for real time, the virtual time that the wall clock has reached).
    std::function<uint64_t(uint64_t now_ns)> slice_end;
    // "monitor send": puts the bytes on the serial line behind everything
    // sent before them, or says why not (the line's bound). Without it the
    // bytes go to the board's end of the line, under kSendLimit.
    std::function<std::string(std::string_view bytes)> send;
    // Breakpoints and watchpoints as many and as wide as asked, instead of
    // the chip's comparators and their rules (--gdb-unlimited).
    bool unlimited = false;
    // Told why a breakpoint or watchpoint was refused, as it goes to gdb
    // (which shows the reason for a breakpoint, not for a watchpoint).
    std::function<void(const std::string& why)> refused;
    // Virtual time held to the wall clock while gdb lets the board run (the
    // caller paces; "monitor time real|free" switches it).
    bool real_time = true;
  };

  // Bytes "monitor send" may leave waiting for the line (without a send
  // function): four seconds of line time at 115200 baud.
  static constexpr size_t kSendLimit = 46080;

  BoardTarget(sim::Board& board, Options options);

  sim::Board& board() { return board_; }
  // The debugger ended the run ("kill").
  bool killed() const { return killed_; }
  // Whether virtual time is to be held to the wall clock now.
  bool realTime() const { return options_.real_time; }

  // The signal and the one-line report for a board that stopped.
  static gdb::Stop faultStop(const std::string& reason);

  // gdb::Target
  std::optional<uint32_t> readRegister(gdb::Reg reg) override;
  bool writeRegister(gdb::Reg reg, uint32_t value) override;
  size_t readMemory(uint32_t address, std::span<uint8_t> out) override;
  bool writeMemory(uint32_t address, std::span<const uint8_t> data) override;
  std::string setPoint(gdb::PointKind kind, uint32_t address, uint32_t length,
                       bool insert) override;
  std::vector<gdb::MemoryRegion> memoryMap() override;
  bool eraseFlash(uint32_t address, uint32_t length) override;
  bool writeFlash(uint32_t address, std::span<const uint8_t> data) override;
  void flashDone() override;
  gdb::Stop step() override;
  std::optional<gdb::Stop> run() override;
  gdb::Stop haltReason() override;
  // A debugger that comes or goes leaves no breakpoint or watchpoint behind
  // (one that loses its connection cannot remove them), as probes' servers
  // clear them.
  void attach() override { clearPoints(); }
  void detach() override { clearPoints(); }
  void kill() override { killed_ = true; }
  std::optional<gdb::Stop> restart() override;
  std::string monitor(std::string_view command, bool* ok) override;

 private:
  // What ended a run or a step, if anything did.
  std::optional<gdb::Stop> stopAfterRun();
  void clearPoints();
  bool inFlash(uint32_t address, uint32_t length) const;
  std::string breakpoint(gdb::PointKind kind, uint32_t address, bool insert);
  std::string watchpoint(gdb::PointKind kind, uint32_t address, uint32_t length, bool insert);
  std::string send(const std::string& bytes, bool* ok);
  std::string regs(const std::vector<std::string>& words, bool* ok);
  std::string time(const std::vector<std::string>& words, bool* ok);

  sim::Board& board_;
  Options options_;
  sim::ChipInfo chip_;
  bool killed_ = false;
  bool fault_reported_ = false;
  // The points gdb has inserted: breakpoints by address (a count, as gdb may
  // insert a software and a hardware one at one address), those of them
  // that take one of the FPB's comparators, and watchpoints, each taking
  // one of the DWT's.
  std::map<uint32_t, int> breakpoints_;
  std::map<uint32_t, int> hardware_breakpoints_;
  std::map<std::tuple<gdb::PointKind, uint32_t, uint32_t>, int> watchpoints_;
};

}  // namespace huectl::gdb_board
