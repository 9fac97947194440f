#include "huectl/gdb_board/board_target.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "huectl/gdb/protocol.h"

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
    "  reset                 system reset: halted at the reset vector, SRAM kept\n"
    "  press sw1|sw2 [MS]    press a button, released MS (100) ms of virtual time later\n"
    "  hold sw1|sw2          press a button and keep it pressed\n"
    "  release sw1|sw2       release it\n"
    "  send \"TEXT\"           queue bytes on the serial line (escapes \\r \\n \\t \\xNN ...)\n"
    "  time                  virtual time and cycles\n"
    "  led                   the LED's colour";

}  // namespace

BoardTarget::BoardTarget(sim::Board& board, Options options)
    : board_(board), options_(std::move(options)) {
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
  return board_.debugWrite(address, std::vector<uint8_t>(data.begin(), data.end()));
}

bool BoardTarget::setPoint(gdb::PointKind kind, uint32_t address, uint32_t length, bool insert) {
  switch (kind) {
    case gdb::PointKind::Software:
    case gdb::PointKind::Hardware: board_.setBreakpoint(address, insert); break;
    case gdb::PointKind::WriteWatch:
      board_.setWatchpoint(address, length, WatchKind::Write, insert);
      break;
    case gdb::PointKind::ReadWatch:
      board_.setWatchpoint(address, length, WatchKind::Read, insert);
      break;
    case gdb::PointKind::AccessWatch:
      board_.setWatchpoint(address, length, WatchKind::Access, insert);
      break;
  }
  return true;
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

std::string BoardTarget::monitor(std::string_view command, bool* ok) {
  std::vector<std::string> words;
  *ok = gdb::splitCommandLine(command, &words);
  if (!*ok) return "monitor: unclosed quote or unknown escape in: " + std::string(command);
  if (words.empty() || words[0] == "help") return kMonitorHelp;
  const std::string& verb = words[0];
  const auto fail = [&](const std::string& text) {
    *ok = false;
    return text;
  };
  if (verb == "time") {
    char b[96];
    std::snprintf(b, sizeof b, "virtual time %s, %llu cycles at %u Hz",
                  seconds(board_.nowNs()).c_str(),
                  static_cast<unsigned long long>(board_.stats().cycles), board_.clockHz());
    return b;
  }
  if (verb == "led") {
    char b[64];
    std::snprintf(b, sizeof b, "LED %s (PF1-PF3 = 0x%02x)", colorName(board_.ledValue()),
                  board_.ledValue());
    return b;
  }
  if (verb == "send") {
    if (words.size() != 2) return fail("usage: monitor send \"TEXT\"");
    for (char c : words[1]) board_.sendByte(static_cast<uint8_t>(c));
    return "queued " + std::to_string(words[1].size()) + " bytes on the serial line";
  }
  if (verb == "press" || verb == "hold" || verb == "release") {
    const std::optional<Button> button = words.size() >= 2 ? buttonNamed(words[1]) : std::nullopt;
    if (!button || words.size() > (verb == "press" ? 3u : 2u))
      return fail("usage: monitor " + verb + " sw1|sw2" + (verb == "press" ? " [MS]" : ""));
    if (verb == "release") {
      board_.setButton(*button, false);
      return "released " + words[1];
    }
    board_.setButton(*button, true);
    if (verb == "hold") return "holding " + words[1];
    uint64_t ms = 100;
    if (words.size() == 3) {
      char* end = nullptr;
      ms = std::strtoull(words[2].c_str(), &end, 10);
      if (end == words[2].c_str() || *end != '\0' || ms == 0 || ms > 3600000)
        return fail("monitor press: MS is a number of milliseconds from 1 to 3600000");
    }
    board_.setButtonAt(board_.nowNs() + (words.size() == 3 ? ms * 1000000 : kPressNs), *button,
                       false);
    return "pressed " + words[1] + " for " + std::to_string(ms) + " ms";
  }
  if (verb == "reset") {
    if (board_.stopped()) return fail("monitor reset: the run has stopped for good");
    board_.reset();
    return "reset: halted at the reset vector (virtual time goes on)";
  }
  return fail("unknown monitor command: " + verb + " (monitor help lists them)");
}

}  // namespace huectl::gdb_board
