// The virtual board as a GDB server's target: the debugger's registers
// mapped onto the board's, memory through the board's bus, breakpoints and
// watchpoints in the executor, monitor commands for the buttons and the
// serial line, and stops with the signal gdb expects. The one place that
// knows both the board and the GDB protocol library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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
  };

  BoardTarget(sim::Board& board, Options options);

  sim::Board& board() { return board_; }
  // The debugger ended the run ("kill").
  bool killed() const { return killed_; }

  // The signal and the one-line report for a board that stopped.
  static gdb::Stop faultStop(const std::string& reason);

  // gdb::Target
  std::optional<uint32_t> readRegister(gdb::Reg reg) override;
  bool writeRegister(gdb::Reg reg, uint32_t value) override;
  size_t readMemory(uint32_t address, std::span<uint8_t> out) override;
  bool writeMemory(uint32_t address, std::span<const uint8_t> data) override;
  bool setPoint(gdb::PointKind kind, uint32_t address, uint32_t length, bool insert) override;
  gdb::Stop step() override;
  std::optional<gdb::Stop> run() override;
  gdb::Stop haltReason() override;
  void kill() override { killed_ = true; }
  std::string monitor(std::string_view command, bool* ok) override;

 private:
  // What ended a run or a step, if anything did.
  std::optional<gdb::Stop> stopAfterRun();

  sim::Board& board_;
  Options options_;
  bool killed_ = false;
  bool fault_reported_ = false;
};

}  // namespace huectl::gdb_board
