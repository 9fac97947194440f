// A target for the protocol tests: 1 KiB of memory at 0x20000000 and, when
// it offers a memory map, 4 KiB of flash at 0 in 1-KiB blocks; a program
// counter that moves 2 bytes a step, breakpoints and one write watchpoint.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "huectl/gdb/target.h"

namespace huectl::gdb::test {

class FakeTarget final : public Target {
 public:
  static constexpr uint32_t kRam = 0x20000000, kRamSize = 1024, kFlashSize = 4096;

  FakeTarget() {
    for (size_t i = 0; i < regs.size(); ++i) regs[i] = static_cast<uint32_t>(0x100 + i);
    regs[static_cast<size_t>(Reg::Pc)] = 0x100;
    for (uint32_t i = 0; i < kRamSize; ++i) ram[i] = static_cast<uint8_t>(i);
  }

  std::optional<uint32_t> readRegister(Reg reg) override { return regs[static_cast<size_t>(reg)]; }
  bool writeRegister(Reg reg, uint32_t value) override {
    regs[static_cast<size_t>(reg)] = value;
    return true;
  }
  size_t readMemory(uint32_t address, std::span<uint8_t> out) override {
    if (address < kRam || address >= kRam + kRamSize) return 0;
    const size_t n = std::min<size_t>(out.size(), kRam + kRamSize - address);
    std::memcpy(out.data(), &ram[address - kRam], n);
    return n;
  }
  bool writeMemory(uint32_t address, std::span<const uint8_t> data) override {
    if (address < kRam || address - kRam + data.size() > kRamSize) return false;
    std::memcpy(&ram[address - kRam], data.data(), data.size());
    return true;
  }
  std::string setPoint(PointKind kind, uint32_t address, uint32_t length, bool insert) override {
    if (!point_error.empty()) return point_error;
    points.push_back({kind, address, length, insert});
    if (kind == PointKind::Software || kind == PointKind::Hardware) {
      if (insert) {
        breakpoints[address] = true;
      } else {
        breakpoints.erase(address);
      }
    }
    return "";
  }
  std::vector<MemoryRegion> memoryMap() override {
    if (!with_map) return {};
    return {{MemoryRegion::Kind::Flash, 0, kFlashSize, 1024},
            {MemoryRegion::Kind::Ram, kRam, kRamSize, 0}};
  }
  bool eraseFlash(uint32_t address, uint32_t length) override {
    if (!with_map || address + length > kFlashSize) return false;
    std::fill(flash.begin() + address, flash.begin() + address + length, 0xFF);
    erases.push_back({address, length});
    return true;
  }
  bool writeFlash(uint32_t address, std::span<const uint8_t> data) override {
    if (!with_map || address + data.size() > kFlashSize) return false;
    std::copy(data.begin(), data.end(), flash.begin() + address);
    return true;
  }
  void flashDone() override { ++flash_dones; }
  std::optional<Stop> restart() override {
    ++restarts;
    pc() = 0x100;
    return Stop{};
  }
  Stop step() override {
    ++steps;
    pc() += 2;
    return Stop{};
  }
  std::optional<Stop> run() override {
    ++slices;
    for (int i = 0; i < 4; ++i) {
      pc() += 2;
      if (breakpoints.count(pc())) return Stop{};
      if (watch_at == pc()) {
        Stop s;
        s.kind = Stop::Kind::Watch;
        s.data_address = 0x20000010;
        return s;
      }
      if (fault_at == pc()) {
        Stop s;
        s.signal_number = signal::kSegv;
        s.message = "bus fault: load from 0x00040000";
        return s;
      }
      if (exit_at == pc()) {
        Stop s;
        s.kind = Stop::Kind::Exited;
        return s;
      }
    }
    return std::nullopt;
  }
  Stop haltReason() override { return Stop{}; }
  void attach() override { ++attaches; }
  void detach() override { ++detaches; }
  void kill() override { ++kills; }
  std::string monitor(std::string_view command, bool* ok) override {
    commands.emplace_back(command);
    *ok = command != "bad";
    return *ok ? "did " + std::string(command) : "unknown command";
  }

  uint32_t& pc() { return regs[static_cast<size_t>(Reg::Pc)]; }

  struct PointCall {
    PointKind kind;
    uint32_t address, length;
    bool insert;
  };
  std::array<uint32_t, kRegCount> regs{};
  std::array<uint8_t, kRamSize> ram{};
  std::array<uint8_t, kFlashSize> flash{};
  std::vector<std::pair<uint32_t, uint32_t>> erases;
  bool with_map = false;
  std::string point_error;  // every point refused with it when not empty
  std::map<uint32_t, bool> breakpoints;
  std::vector<PointCall> points;
  std::vector<std::string> commands;
  uint32_t watch_at = 0, fault_at = 0, exit_at = 0;
  int steps = 0, slices = 0, attaches = 0, detaches = 0, kills = 0, restarts = 0, flash_dones = 0;
};

}  // namespace huectl::gdb::test
