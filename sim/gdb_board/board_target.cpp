#include "huectl/gdb_board/board_target.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "huectl/gdb/protocol.h"
#include "huectl/gdb_board/peripherals.h"

namespace huectl::gdb_board {

using sim::Button;
using sim::colorName;
using sim::DebugStop;
using sim::WatchKind;

namespace {

// The board's name for each of the debugger's registers: r0-r12 and s0-s31
// in order, the rest one by one.
template <typename R>
constexpr R nth(R first, unsigned i) {
  return static_cast<R>(static_cast<unsigned>(first) + i);
}
static_assert(static_cast<unsigned>(gdb::Reg::R12) - static_cast<unsigned>(gdb::Reg::R0) == 12);
static_assert(static_cast<unsigned>(sim::Reg::R12) - static_cast<unsigned>(sim::Reg::R0) == 12);
static_assert(static_cast<unsigned>(gdb::Reg::S31) - static_cast<unsigned>(gdb::Reg::S0) == 31);
static_assert(static_cast<unsigned>(sim::Reg::S31) - static_cast<unsigned>(sim::Reg::S0) == 31);

constexpr std::array<sim::Reg, gdb::kRegCount> kBoardReg = [] {
  std::array<sim::Reg, gdb::kRegCount> to{};
  const auto map = [&to](gdb::Reg from, sim::Reg reg) { to[static_cast<size_t>(from)] = reg; };
  for (unsigned i = 0; i <= 12; ++i) map(nth(gdb::Reg::R0, i), nth(sim::Reg::R0, i));
  map(gdb::Reg::Sp, sim::Reg::Sp);
  map(gdb::Reg::Lr, sim::Reg::Lr);
  map(gdb::Reg::Pc, sim::Reg::Pc);
  map(gdb::Reg::Xpsr, sim::Reg::Xpsr);
  map(gdb::Reg::Msp, sim::Reg::Msp);
  map(gdb::Reg::Psp, sim::Reg::Psp);
  map(gdb::Reg::Primask, sim::Reg::Primask);
  map(gdb::Reg::Basepri, sim::Reg::Basepri);
  map(gdb::Reg::Faultmask, sim::Reg::Faultmask);
  map(gdb::Reg::Control, sim::Reg::Control);
  for (unsigned i = 0; i <= 31; ++i) map(nth(gdb::Reg::S0, i), nth(sim::Reg::S0, i));
  map(gdb::Reg::Fpscr, sim::Reg::Fpscr);
  return to;
}();

sim::Reg boardReg(gdb::Reg reg) { return kBoardReg[static_cast<size_t>(reg)]; }

constexpr uint64_t kDefaultSliceNs = 10'000'000;
constexpr uint64_t kPressNs = 100'000'000;  // "monitor press": held 100 ms

std::optional<Button> buttonNamed(const std::string& name) {
  if (name == "sw1" || name == "SW1") return Button::Sw1;
  if (name == "sw2" || name == "SW2") return Button::Sw2;
  return std::nullopt;
}

std::string seconds(uint64_t ns) {
  char b[48];
  std::snprintf(b, sizeof b, "%llu.%09llu s", static_cast<unsigned long long>(ns / 1000000000u),
                static_cast<unsigned long long>(ns % 1000000000u));
  return b;
}

constexpr const char* kMonitorHelp =
    "monitor commands:\n"
    "  reset [halt]          system reset: halted at the reset vector, SRAM kept\n"
    "  press sw1|sw2 [MS]    press a button, released MS (100) ms of virtual time later\n"
    "  hold sw1|sw2          press a button and keep it pressed\n"
    "  release sw1|sw2       release it\n"
    "  send \"TEXT\"           queue bytes on the serial line (escapes \\r \\n \\t \\xNN ...)\n"
    "  time [real|free]      virtual time and cycles; hold it to real time while the board\n"
    "                        runs, or let it run as fast as it goes\n"
    "  led                   the LED's colour\n"
    "  regs [NAME]           a register block's registers decoded by their fields\n"
    "                        (uart0, gpiof, sysctl, ...); without NAME the blocks";

std::string hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

}  // namespace

BoardTarget::BoardTarget(sim::Board& board, Options options)
    : board_(board), options_(std::move(options)), chip_(board.chip()) {
  if (!options_.slice_end) options_.slice_end = [](uint64_t now) { return now + kDefaultSliceNs; };
}

gdb::Stop BoardTarget::faultStop(const std::string& reason) {
  // The board's one-line reasons, by what the chip or the board objects to.
  struct Rule {
    const char* text;
    int signal_number;
  };
  static constexpr std::array kRules = {
      Rule{"division by zero", gdb::signal::kFpe},   Rule{"unaligned", gdb::signal::kBus},
      Rule{"usage fault", gdb::signal::kIll},        Rule{"SVC exception", gdb::signal::kIll},
      Rule{"breakpoint (BKPT)", gdb::signal::kTrap}, Rule{"unmodelled register", gdb::signal::kBus},
      Rule{"while the", gdb::signal::kBus},  // a clock gate, a reset, the other aperture
      Rule{"while GPIO", gdb::signal::kBus},         Rule{"while UART", gdb::signal::kBus},
      Rule{"bus fault", gdb::signal::kSegv},         Rule{"memory fault", gdb::signal::kSegv},
      Rule{"instruction fetch", gdb::signal::kSegv}, Rule{"processor exception", gdb::signal::kIll},
  };
  gdb::Stop stop;
  stop.signal_number = gdb::signal::kAbrt;  // the board's own rules: a hang, WFI, no clock
  for (const Rule& r : kRules) {
    if (reason.find(r.text) != std::string::npos) {
      stop.signal_number = r.signal_number;
      break;
    }
  }
  stop.message = "huectl-sim: " + reason;
  return stop;
}

std::optional<uint32_t> BoardTarget::readRegister(gdb::Reg reg) {
  return board_.readRegister(boardReg(reg));
}

bool BoardTarget::writeRegister(gdb::Reg reg, uint32_t value) {
  board_.writeRegister(boardReg(reg), value);
  return true;
}

size_t BoardTarget::readMemory(uint32_t address, std::span<uint8_t> out) {
  if (auto bytes = board_.debugRead(address, out.size())) {
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out.size();
  }
  // Part of it lies where the chip has nothing: the part before.
  size_t n = 0;
  while (n < out.size()) {
    const auto byte = board_.debugRead(static_cast<uint32_t>(address + n), 1);
    if (!byte) break;
    out[n++] = (*byte)[0];
  }
  return n;
}

bool BoardTarget::writeMemory(uint32_t address, std::span<const uint8_t> data) {
  if (!board_.debugWrite(address, std::vector<uint8_t>(data.begin(), data.end()))) return false;
  if (inFlash(address, 1)) board_.flashWritten();
  return true;
}

std::vector<gdb::MemoryRegion> BoardTarget::memoryMap() {
  // Flash as flash, with its erase block, so that gdb programs it with the
  // flash packets and breaks there with the FPB; SRAM, the peripherals, the
  // bit-band aliases and the private peripheral bus as RAM gdb may read.
  std::vector<gdb::MemoryRegion> map;
  for (const sim::MemoryRange& m : chip_.memory) {
    gdb::MemoryRegion r;
    r.kind = m.kind == sim::MemoryRange::Kind::Flash ? gdb::MemoryRegion::Kind::Flash
                                                     : gdb::MemoryRegion::Kind::Ram;
    r.start = m.start;
    r.length = m.size;
    r.block_size = m.erase_block;
    map.push_back(r);
  }
  return map;
}

bool BoardTarget::inFlash(uint32_t address, uint32_t length) const {
  for (const sim::MemoryRange& m : chip_.memory) {
    if (m.kind == sim::MemoryRange::Kind::Flash && address >= m.start &&
        static_cast<uint64_t>(address) + length <= static_cast<uint64_t>(m.start) + m.size)
      return true;
  }
  return false;
}

bool BoardTarget::eraseFlash(uint32_t address, uint32_t length) {
  if (length == 0 || !inFlash(address, length)) return false;
  // Whole blocks, as the flash controller erases them.
  const sim::MemoryRange* flash = nullptr;
  for (const sim::MemoryRange& m : chip_.memory)
    if (m.kind == sim::MemoryRange::Kind::Flash) flash = &m;
  const uint32_t block = flash->erase_block == 0 ? 1 : flash->erase_block;
  const uint32_t begin = address - (address - flash->start) % block;
  const uint64_t end = static_cast<uint64_t>(address) + length;
  const uint64_t top = std::min<uint64_t>(
      static_cast<uint64_t>(flash->start) + flash->size,
      flash->start + (end - flash->start + block - 1) / block * static_cast<uint64_t>(block));
  return board_.debugWrite(begin, std::vector<uint8_t>(static_cast<size_t>(top - begin), 0xFF));
}

bool BoardTarget::writeFlash(uint32_t address, std::span<const uint8_t> data) {
  if (data.empty()) return true;
  if (!inFlash(address, static_cast<uint32_t>(data.size()))) return false;
  // Programming clears bits and sets none: on erased flash, the bytes.
  const std::optional<std::vector<uint8_t>> old = board_.debugRead(address, data.size());
  if (!old) return false;
  std::vector<uint8_t> bytes(data.begin(), data.end());
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] &= (*old)[i];
  return board_.debugWrite(address, bytes);
}

void BoardTarget::flashDone() { board_.flashWritten(); }

void BoardTarget::clearPoints() {
  for (const auto& [address, count] : breakpoints_) board_.setBreakpoint(address, false);
  for (const auto& [key, count] : watchpoints_) {
    const auto& [kind, address, length] = key;
    board_.setWatchpoint(address, length,
                         kind == gdb::PointKind::WriteWatch  ? WatchKind::Write
                         : kind == gdb::PointKind::ReadWatch ? WatchKind::Read
                                                             : WatchKind::Access,
                         false);
  }
  breakpoints_.clear();
  hardware_breakpoints_.clear();
  watchpoints_.clear();
}

std::string BoardTarget::setPoint(gdb::PointKind kind, uint32_t address, uint32_t length,
                                  bool insert) {
  const std::string why = kind == gdb::PointKind::Software || kind == gdb::PointKind::Hardware
                              ? breakpoint(kind, address, insert)
                              : watchpoint(kind, address, length, insert);
  if (!why.empty() && options_.refused) options_.refused(why);
  return why;
}

std::string BoardTarget::breakpoint(gdb::PointKind kind, uint32_t address, bool insert) {
  address &= ~1u;
  // A breakpoint in flash (or asked for as a hardware one) takes an FPB
  // comparator, one an address: a probe cannot write a BKPT into flash. One
  // in SRAM is a BKPT written there.
  const bool hardware =
      !options_.unlimited && (kind == gdb::PointKind::Hardware || inFlash(address, 2));
  if (insert) {
    if (hardware && !hardware_breakpoints_.count(address)) {
      if (address >= chip_.breakpoint_limit) {
        return "no hardware breakpoint at " + hex32(address) +
               ": the FPB matches instruction addresses below " + hex32(chip_.breakpoint_limit) +
               " only";
      }
      if (hardware_breakpoints_.size() >= chip_.breakpoint_comparators) {
        return "all " + std::to_string(chip_.breakpoint_comparators) +
               " hardware breakpoint comparators (FPB) are in use: no breakpoint at " +
               hex32(address);
      }
    }
    if (hardware) ++hardware_breakpoints_[address];
    if (breakpoints_[address]++ == 0) board_.setBreakpoint(address, true);
    return "";
  }
  if (const auto h = hardware_breakpoints_.find(address);
      hardware && h != hardware_breakpoints_.end() && --h->second == 0)
    hardware_breakpoints_.erase(h);
  if (const auto b = breakpoints_.find(address); b != breakpoints_.end() && --b->second == 0) {
    breakpoints_.erase(b);
    board_.setBreakpoint(address, false);
  }
  return "";
}

std::string BoardTarget::watchpoint(gdb::PointKind kind, uint32_t address, uint32_t length,
                                    bool insert) {
  const WatchKind watch = kind == gdb::PointKind::WriteWatch  ? WatchKind::Write
                          : kind == gdb::PointKind::ReadWatch ? WatchKind::Read
                                                              : WatchKind::Access;
  const auto key = std::make_tuple(kind, address, length);
  if (insert) {
    if (!options_.unlimited && !watchpoints_.count(key)) {
      // A DWT comparator matches an address with its low bits masked: a
      // naturally aligned power-of-two range, of up to 32 KiB.
      const bool power = length != 0 && (length & (length - 1)) == 0;
      if (!power || length > chip_.watchpoint_max_size || address % length != 0) {
        return "a DWT comparator watches a naturally aligned power-of-two range of at most " +
               std::to_string(chip_.watchpoint_max_size) + " bytes: " + std::to_string(length) +
               " bytes at " + hex32(address) + " is not one";
      }
      if (watchpoints_.size() >= chip_.watchpoint_comparators) {
        return "all " + std::to_string(chip_.watchpoint_comparators) +
               " watchpoint comparators (DWT) are in use: no watchpoint on " + hex32(address);
      }
    }
    if (watchpoints_[key]++ == 0) board_.setWatchpoint(address, length, watch, true);
    return "";
  }
  if (const auto w = watchpoints_.find(key); w != watchpoints_.end() && --w->second == 0) {
    watchpoints_.erase(w);
    board_.setWatchpoint(address, length, watch, false);
  }
  return "";
}

std::optional<gdb::Stop> BoardTarget::stopAfterRun() {
  if (board_.stopped()) {
    if (fault_reported_) {
      // Going on after the report: the run is over, as huectl-sim ends it.
      gdb::Stop end;
      end.kind = gdb::Stop::Kind::Exited;
      end.exit_code = 1;
      return end;
    }
    fault_reported_ = true;
    return faultStop(board_.stopReason());
  }
  const DebugStop ds = board_.debugStop();
  switch (ds.kind) {
    case DebugStop::Kind::Breakpoint:
    case DebugStop::Kind::Step: return gdb::Stop{};
    case DebugStop::Kind::Watchpoint: {
      gdb::Stop s;
      s.kind = gdb::Stop::Kind::Watch;
      s.watch_kind = ds.watch == WatchKind::Write  ? gdb::PointKind::WriteWatch
                     : ds.watch == WatchKind::Read ? gdb::PointKind::ReadWatch
                                                   : gdb::PointKind::AccessWatch;
      s.data_address = ds.data_address;
      return s;
    }
    case DebugStop::Kind::None: break;
  }
  if (board_.nowNs() >= options_.end_ns) {
    gdb::Stop end;
    end.kind = gdb::Stop::Kind::Exited;
    end.message = "huectl-sim: the run reached its end at " + seconds(board_.nowNs());
    return end;
  }
  return std::nullopt;
}

gdb::Stop BoardTarget::step() {
  if (!board_.stopped() && board_.nowNs() < options_.end_ns) board_.step();
  if (std::optional<gdb::Stop> stop = stopAfterRun()) return *stop;
  return gdb::Stop{};
}

std::optional<gdb::Stop> BoardTarget::run() {
  if (!board_.stopped()) {
    const uint64_t now = board_.nowNs();
    board_.runUntil(std::max(now, std::min(options_.slice_end(now), options_.end_ns)));
  }
  return stopAfterRun();
}

gdb::Stop BoardTarget::haltReason() {
  if (board_.stopped()) return faultStop(board_.stopReason());
  return gdb::Stop{};
}

std::optional<gdb::Stop> BoardTarget::restart() {
  // A run that stopped for good (a fault) cannot start again: the board
  // keeps its stop, as huectl-sim ends such a run.
  if (board_.stopped()) return std::nullopt;
  board_.reset();
  killed_ = false;
  return gdb::Stop{};
}

std::string BoardTarget::monitor(std::string_view command, bool* ok) {
  std::vector<std::string> words;
  *ok = gdb::splitCommandLine(command, &words);
  if (!*ok) return "monitor: unclosed quote or unknown escape in: " + std::string(command);
  const auto fail = [&](const std::string& text) {
    *ok = false;
    return text;
  };
  if (words.empty()) return kMonitorHelp;
  const std::string& verb = words[0];
  const auto none = [&](const char* usage) {
    return words.size() == 1 ? std::string() : fail(std::string("usage: monitor ") + usage);
  };
  if (verb == "help") {
    if (std::string e = none("help"); !e.empty()) return e;
    return kMonitorHelp;
  }
  if (verb == "time") return time(words, ok);
  if (verb == "led") {
    if (std::string e = none("led"); !e.empty()) return e;
    char b[64];
    std::snprintf(b, sizeof b, "LED %s (PF1-PF3 = 0x%02x)", colorName(board_.ledValue()),
                  board_.ledValue());
    return b;
  }
  if (verb == "send") {
    if (words.size() != 2) return fail("usage: monitor send \"TEXT\"");
    return send(words[1], ok);
  }
  if (verb == "regs") return regs(words, ok);
  if (verb == "press" || verb == "hold" || verb == "release") {
    const std::optional<Button> button = words.size() >= 2 ? buttonNamed(words[1]) : std::nullopt;
    if (!button || words.size() > (verb == "press" ? 3u : 2u))
      return fail("usage: monitor " + verb + " sw1|sw2" + (verb == "press" ? " [MS]" : ""));
    uint64_t ms = 100;
    if (words.size() == 3) {
      char* end = nullptr;
      ms = std::strtoull(words[2].c_str(), &end, 10);
      if (end == words[2].c_str() || *end != '\0' || ms == 0 || ms > 3600000)
        return fail("monitor press: MS is a number of milliseconds from 1 to 3600000");
    }
    if (verb == "release") {
      board_.setButton(*button, false);
      return "released " + words[1];
    }
    board_.setButton(*button, true);
    if (verb == "hold") return "holding " + words[1];
    board_.setButtonAt(board_.nowNs() + (words.size() == 3 ? ms * 1000000 : kPressNs), *button,
                       false);
    return "pressed " + words[1] + " for " + std::to_string(ms) + " ms";
  }
  if (verb == "reset") {
    // "reset halt" as probes' servers take it; the board halts either way
    // (continue runs it), so "reset run" and the like are refused.
    if (words.size() > 2 || (words.size() == 2 && words[1] != "halt"))
      return fail(
          "usage: monitor reset [halt] (the board halts at the reset vector; continue "
          "runs it)");
    if (board_.stopped()) return fail("monitor reset: the run has stopped for good");
    board_.reset();
    return "reset: halted at the reset vector (virtual time goes on)";
  }
  return fail("unknown monitor command: " + verb + " (monitor help lists them)");
}

std::string BoardTarget::send(const std::string& bytes, bool* ok) {
  std::string refused;
  if (options_.send) {
    refused = options_.send(bytes);
  } else if (board_.bytesToBoard() + bytes.size() > kSendLimit) {
    refused = "the serial line already holds " + std::to_string(board_.bytesToBoard()) +
              " bytes, and at most " + std::to_string(kSendLimit) +
              " may wait (four seconds of line time): continue to let the board take them";
  } else {
    for (char c : bytes) board_.sendByte(static_cast<uint8_t>(c));
  }
  if (!refused.empty()) {
    *ok = false;
    return "monitor send: nothing queued: " + refused;
  }
  return "queued " + std::to_string(bytes.size()) + " bytes on the serial line";
}

std::string BoardTarget::time(const std::vector<std::string>& words, bool* ok) {
  if (words.size() > 2 || (words.size() == 2 && words[1] != "real" && words[1] != "free")) {
    *ok = false;
    return "usage: monitor time [real|free]";
  }
  if (words.size() == 2) options_.real_time = words[1] == "real";
  char b[160];
  std::snprintf(b, sizeof b, "virtual time %s, %llu cycles at %u Hz; %s",
                seconds(board_.nowNs()).c_str(),
                static_cast<unsigned long long>(board_.stats().cycles), board_.clockHz(),
                options_.real_time ? "held to real time while the board runs"
                                   : "free-running while the board runs (as fast as it goes)");
  return b;
}

std::string BoardTarget::regs(const std::vector<std::string>& words, bool* ok) {
  if (words.size() == 1) return listPeripherals(chip_);
  if (words.size() > 2) {
    *ok = false;
    return "usage: monitor regs [NAME]";
  }
  size_t aperture = 0;
  const sim::PeripheralInfo* block = findPeripheral(chip_, words[1], &aperture);
  if (block == nullptr) {
    *ok = false;
    return "monitor regs: no register block " + words[1] + "\n" + listPeripherals(chip_);
  }
  return describePeripheral(*block, aperture, [this](uint32_t address) -> std::optional<uint32_t> {
    const std::optional<std::vector<uint8_t>> b = board_.debugRead(address, 4);
    if (!b) return std::nullopt;
    return static_cast<uint32_t>((*b)[0]) | static_cast<uint32_t>((*b)[1]) << 8 |
           static_cast<uint32_t>((*b)[2]) << 16 | static_cast<uint32_t>((*b)[3]) << 24;
  });
}

}  // namespace huectl::gdb_board
