// The board as a debugger's target: stops and steps leave every event where a
// free run puts it; memory reads have no side effects; faults stop with the
// right signal and the board's report.
#include "huectl/gdb_board/board_target.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "huectl/elf_image.h"

namespace huectl::sim {
namespace {

using gdb_board::BoardTarget;

constexpr uint64_t kMs = 1000000;

std::string firmware(const std::string& name) {
  return std::string(HUECTL_FIRMWARE_DIR) + "/" + name + ".elf";
}

struct Recorded {
  std::unique_ptr<Board> board;
  std::vector<std::string> events;
};

Recorded load(const std::string& path) {
  Recorded r;
  std::string error;
  r.board = Board::load(path, {}, &error);
  EXPECT_TRUE(r.board) << error;
  if (r.board) {
    r.board->onEvent([&r](const Event& e) {
      r.events.push_back(std::to_string(e.time_ns) + " " +
                         std::to_string(static_cast<int>(e.kind)) + " " + std::to_string(e.value) +
                         " " + e.text);
    });
  }
  return r;
}

uint32_t symbol(Board& b, const char* name) {
  const auto a = b.symbolAddress(name);
  EXPECT_TRUE(a) << name;
  return a.value_or(0) & ~1u;
}

// The inputs of every run below, at fixed virtual times: typed lines from the
// start, SW2 pressed at 400 ms and released at 500 ms.
void script(Board& b) {
  for (char c : std::string("color red\rblink 8\rxyz\r")) b.sendByte(static_cast<uint8_t>(c));
  b.setButtonAt(400 * kMs, Button::Sw2, true);
  b.setButtonAt(500 * kMs, Button::Sw2, false);
}

constexpr uint64_t kEnd = 700 * kMs;

std::vector<std::string> freeRun(const std::string& image) {
  Recorded r = load(image);
  script(*r.board);
  r.board->runUntil(kEnd);
  return r.events;
}

// A debugging session's pattern of stops: breakpoints in the line editor and
// the tick loop, a watchpoint on the blink rate (its start value copied at
// reset, read by the blinker, written by "blink 8" and by SW2), some steps at
// each stop, then continue; after some stops the loop's breakpoint goes.
std::vector<std::string> debugRun(const std::string& image, bool with_stops, int* stops,
                                  int* watch_stops) {
  Recorded r = load(image);
  script(*r.board);
  BoardTarget::Options options;
  options.end_ns = kEnd;
  options.slice_end = [](uint64_t now) { return now + 3 * kMs; };
  BoardTarget target(*r.board, options);
  const uint32_t enter = symbol(*r.board, "_Z15processEnterKeyv");
  const uint32_t delay = symbol(*r.board, "_Z7delayMsl");
  const uint32_t blink_delay = symbol(*r.board, "Blink_Delay");
  if (with_stops) {
    target.setPoint(gdb::PointKind::Software, enter, 2, true);
    target.setPoint(gdb::PointKind::Hardware, delay + 6, 2, true);
    target.setPoint(gdb::PointKind::AccessWatch, blink_delay, 4, true);
  }
  *stops = 0;
  *watch_stops = 0;
  for (int guard = 0; guard < 1000000; ++guard) {
    std::optional<gdb::Stop> stop = target.run();
    if (!stop) continue;
    if (stop->kind == gdb::Stop::Kind::Exited) break;
    EXPECT_EQ(stop->signal_number, gdb::signal::kTrap) << stop->message;
    ++*stops;
    for (int i = 0; i < *stops % 7; ++i) {
      const gdb::Stop s = target.step();
      if (s.kind == gdb::Stop::Kind::Exited) break;
    }
    if (stop->kind == gdb::Stop::Kind::Watch) ++*watch_stops;
    if (*stops == 150) target.setPoint(gdb::PointKind::Hardware, delay + 6, 2, false);
  }
  return r.events;
}

// The first event where two runs part, for a readable failure.
std::string firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) return "event " + std::to_string(i) + ": " + a[i] + " | " + b[i];
  }
  if (a.size() != b.size())
    return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  return "";
}

class Determinism : public ::testing::TestWithParam<const char*> {};

TEST_P(Determinism, StopsAndStepsLeaveEveryEventInPlace) {
  const std::string image = firmware(GetParam());
  const std::vector<std::string> free = freeRun(image);
  ASSERT_GT(free.size(), 100u);
  int stops = 0, watch_stops = 0;
  EXPECT_EQ(firstDifference(debugRun(image, false, &stops, &watch_stops), free), "");
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(firstDifference(debugRun(image, true, &stops, &watch_stops), free), "");
  EXPECT_GT(stops, 150);
  EXPECT_GE(watch_stops, 4);
}

INSTANTIATE_TEST_SUITE_P(Images, Determinism, ::testing::Values("huectl", "huectl_plus"));

TEST(BoardTarget, DebugReadsHaveNoSideEffects) {
  // Bytes in the receive FIFO stay there when the debugger reads UARTDR.
  const std::string image = firmware("huectl");
  Recorded plain = load(image);
  Recorded peeked = load(image);
  BoardTarget target(*peeked.board, {});
  for (Board* b : {plain.board.get(), peeked.board.get()}) {
    b->runUntil(20 * kMs);
    for (char c : std::string("color blue\r")) b->sendByte(static_cast<uint8_t>(c));
  }
  for (int i = 0; i < 40; ++i) {
    plain.board->runUntil(20 * kMs + static_cast<uint64_t>(i) * 100000);
    peeked.board->runUntil(20 * kMs + static_cast<uint64_t>(i) * 100000);
    uint8_t dr[4], fr[4];
    EXPECT_EQ(target.readMemory(0x4000C000, dr), 4u);
    EXPECT_EQ(target.readMemory(0x4000C018, fr), 4u);
  }
  plain.board->runUntil(200 * kMs);
  peeked.board->runUntil(200 * kMs);
  EXPECT_EQ(peeked.events, plain.events);
  EXPECT_EQ(peeked.board->ledValue(), 0x04u);
}

TEST(BoardTarget, MemoryMapForTheDebugger) {
  Recorded r = load(firmware("huectl"));
  BoardTarget target(*r.board, {});
  std::vector<uint8_t> buffer(8);
  // Flash and SRAM, up to where SRAM ends; nothing at 0x30000000.
  EXPECT_EQ(target.readMemory(0, buffer), 8u);
  EXPECT_EQ(target.readMemory(0x20007FFC, buffer), 4u);
  EXPECT_EQ(target.readMemory(0x30000000, buffer), 0u);
  EXPECT_EQ(target.readMemory(0xFFFFFFFC, buffer), 0u);
  const uint8_t one = 0x80;
  ASSERT_TRUE(target.writeMemory(0x20000100, std::span(&one, 1)));
  EXPECT_EQ(target.readMemory(0x20000100, std::span(buffer.data(), 1)), 1u);
  EXPECT_EQ(buffer[0], 0x80);
  // The debugger may write flash (a loader does); not outside the map.
  const std::vector<uint8_t> code = {0x00, 0xbf};  // NOP
  EXPECT_TRUE(target.writeMemory(0x1000, code));
  EXPECT_EQ(target.readMemory(0x1000, std::span(buffer.data(), 2)), 2u);
  EXPECT_EQ(buffer[0], 0x00);
  EXPECT_EQ(buffer[1], 0xbf);
  EXPECT_FALSE(target.writeMemory(0x3FFFF, code));
  EXPECT_FALSE(target.writeMemory(0x40000000, code));
}

TEST(BoardTarget, ReportsAFaultWithItsSignalAndReason) {
  Recorded r = load(std::string(HUECTL_CLI_TEST_IMAGE_DIR) + "/fault.elf");
  BoardTarget target(*r.board, {});
  std::optional<gdb::Stop> stop;
  for (int i = 0; i < 100 && !stop; ++i) stop = target.run();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->kind, gdb::Stop::Kind::Signal);
  EXPECT_EQ(stop->signal_number, gdb::signal::kSegv);
  EXPECT_NE(stop->message.find("bus fault: load from 0xd0000000"), std::string::npos)
      << stop->message;
  // The pc is the faulting load.
  const elf::ElfImage image(std::string(HUECTL_CLI_TEST_IMAGE_DIR) + "/fault.elf");
  EXPECT_NE(image.describe(*target.readRegister(gdb::Reg::Pc)).find("reset"), std::string::npos);
  // Going on ends the run.
  const std::optional<gdb::Stop> end = target.run();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, gdb::Stop::Kind::Exited);
  EXPECT_EQ(end->exit_code, 1);
}

TEST(BoardTarget, SignalsByReason) {
  struct Case {
    const char* reason;
    int signal_number;
  };
  const Case cases[] = {
      {"bus fault: load from 0xd0000000, where the chip has no memory at pc 0x10",
       gdb::signal::kSegv},
      {"bus fault: 4-byte store to flash at 0x00001000: flash is read-only to stores",
       gdb::signal::kSegv},
      {"bus fault: load from GPIO port F GPIODATA (0x400253fc) while the GPIO port F clock is off",
       gdb::signal::kBus},
      {"store of 0x00000001 to the unmodelled register ADC0 register 0x40038000",
       gdb::signal::kBus},
      {"usage fault: undefined instruction at pc 0x100", gdb::signal::kIll},
      {"usage fault (NOCP): floating-point instruction at pc 0x100", gdb::signal::kIll},
      {"usage fault: division by zero at pc 0x100", gdb::signal::kFpe},
      {"the firmware hangs: an endless loop at pc 0x100 that nothing can leave",
       gdb::signal::kAbrt},
  };
  for (const Case& c : cases) {
    const gdb::Stop s = BoardTarget::faultStop(c.reason);
    EXPECT_EQ(s.signal_number, c.signal_number) << c.reason;
    EXPECT_EQ(s.message, std::string("huectl-sim: ") + c.reason);
  }
}

TEST(BoardTarget, MonitorCommands) {
  Recorded r = load(firmware("huectl"));
  BoardTarget target(*r.board, {});
  const uint32_t reset_pc = r.board->readRegister(Reg::Pc);
  r.board->runUntil(5 * kMs);
  struct Case {
    const char* command;
    bool ok;
    const char* says;
  };
  const Case cases[] = {
      {"send \"color red\\r\"", true, "queued 10 bytes"},
      {"press sw2", true, "pressed sw2 for 100 ms"},
      {"press sw1 250", true, "pressed sw1 for 250 ms"},
      {"press sw1 0", false, "MS is a number"},
      {"press sw3", false, "usage"},
      {"hold sw1", true, "holding sw1"},
      {"release sw1", true, "released sw1"},
      {"time", true, "virtual time 0.005000"},
      {"led", true, "LED dark"},
      {"send \"open", false, "unclosed quote"},
      {"frobnicate", false, "unknown monitor command"},
      {"help", true, "monitor commands"},
      {"reset", true, "halted at the reset vector"},
  };
  for (const Case& c : cases) {
    bool ok = !c.ok;
    const std::string text = target.monitor(c.command, &ok);
    EXPECT_EQ(ok, c.ok) << c.command;
    EXPECT_NE(text.find(c.says), std::string::npos) << c.command << ": " << text;
  }
  EXPECT_EQ(r.board->readRegister(Reg::Pc), reset_pc);
}

TEST(BoardTarget, PressIsReleasedAfterItsTimeAndTheRunEndsAtItsEnd) {
  Recorded r = load(firmware("huectl"));
  BoardTarget::Options options;
  options.end_ns = 300 * kMs;
  BoardTarget target(*r.board, options);
  bool ok = false;
  target.monitor("press sw1", &ok);
  EXPECT_TRUE(r.board->buttonPressed(Button::Sw1));
  std::optional<gdb::Stop> stop;
  while (!(stop = target.run())) {
    EXPECT_EQ(r.board->buttonPressed(Button::Sw1), r.board->nowNs() < 100 * kMs);
  }
  EXPECT_EQ(stop->kind, gdb::Stop::Kind::Exited);
  EXPECT_EQ(stop->exit_code, 0);
  EXPECT_GE(r.board->nowNs(), 300 * kMs);
  EXPECT_LT(r.board->nowNs(), 301 * kMs);
}

}  // namespace
}  // namespace huectl::sim

namespace huectl::sim {
namespace {

using gdb_board::BoardTarget;

// Under a debugger, loops are still skipped where no breakpoint lies in
// their code and no watchpoint on what they touch; a breakpoint in the tick
// loop stops every tick, as often as in a run that skips nothing.
int stopsAt(const std::string& image, bool in_loop, bool exact, Recorded* out) {
  Recorded r;
  std::string error;
  Board::Options board_options;
  board_options.exact = exact;
  r.board = Board::load(image, board_options, &error);
  EXPECT_TRUE(r.board) << error;
  if (!r.board) return 0;
  r.board->onEvent([&r](const Event& e) {
    r.events.push_back(std::to_string(e.time_ns) + " " + std::to_string(static_cast<int>(e.kind)) +
                       " " + std::to_string(e.value) + " " + e.text);
  });
  script(*r.board);
  BoardTarget::Options options;
  options.end_ns = kEnd;
  BoardTarget target(*r.board, options);
  const uint32_t at = in_loop ? symbol(*r.board, "_Z7delayMsl") + 6  // cmp r5, r4
                              : symbol(*r.board, "_Z15processEnterKeyv");
  target.setPoint(gdb::PointKind::Software, at, 2, true);
  int stops = 0;
  for (int guard = 0; guard < 1000000; ++guard) {
    std::optional<gdb::Stop> stop = target.run();
    if (!stop) continue;
    if (stop->kind == gdb::Stop::Kind::Exited) break;
    ++stops;
  }
  *out = std::move(r);
  return stops;
}

TEST(BoardTarget, LoopsAreSkippedUnlessAPointIsInThem) {
  const std::string image = firmware("huectl");
  const std::vector<std::string> free = freeRun(image);
  Recorded elsewhere, in_loop, in_loop_exact;
  EXPECT_EQ(stopsAt(image, false, false, &elsewhere), 3);  // the three lines typed
  EXPECT_EQ(firstDifference(elsewhere.events, free), "");
  EXPECT_GT(elsewhere.board->skipStats().idle_passes, 0u);
  EXPECT_GT(elsewhere.board->skipStats().passes, 0u);
  const int ticks = stopsAt(image, true, true, &in_loop_exact);
  EXPECT_GT(ticks, 300);
  EXPECT_EQ(stopsAt(image, true, false, &in_loop), ticks);
  EXPECT_EQ(firstDifference(in_loop.events, free), "");
}

}  // namespace
}  // namespace huectl::sim

namespace huectl::sim {
namespace {

using gdb::PointKind;
using gdb_board::BoardTarget;

// The chip's debug unit: six FPB comparators for breakpoints in flash (one
// an address), none needed in SRAM; four DWT comparators, each watching a
// naturally aligned power-of-two range; every refusal says why.
TEST(BoardTarget, BreakpointsAndWatchpointsWithinTheComparators) {
  Recorded r = load(firmware("huectl"));
  BoardTarget target(*r.board, {});
  for (uint32_t i = 0; i < 6; ++i)
    EXPECT_EQ(target.setPoint(PointKind::Hardware, 0x100 + 4 * i, 2, true), "") << i;
  // The same address again takes no other comparator; a software one in
  // flash takes one as a hardware one does (a probe cannot write BKPT there).
  EXPECT_EQ(target.setPoint(PointKind::Software, 0x100, 2, true), "");
  EXPECT_NE(target.setPoint(PointKind::Hardware, 0x200, 2, true)
                .find("all 6 hardware breakpoint comparators (FPB) are in use"),
            std::string::npos);
  EXPECT_NE(target.setPoint(PointKind::Software, 0x200, 2, true).find("FPB"), std::string::npos);
  // In SRAM a software breakpoint needs none; the FPB cannot match there.
  EXPECT_EQ(target.setPoint(PointKind::Software, 0x20000100, 2, true), "");
  EXPECT_NE(target.setPoint(PointKind::Hardware, 0x20000200, 2, true)
                .find("matches instruction addresses below 0x20000000 only"),
            std::string::npos);
  // Removing one frees its comparator; at 0x100 it takes both removals.
  EXPECT_EQ(target.setPoint(PointKind::Hardware, 0x104, 2, false), "");
  EXPECT_EQ(target.setPoint(PointKind::Hardware, 0x200, 2, true), "");
  EXPECT_TRUE(r.board->hasBreakpointIn(0x200, 0x202));
  EXPECT_FALSE(r.board->hasBreakpointIn(0x104, 0x106));
  EXPECT_EQ(target.setPoint(PointKind::Hardware, 0x100, 2, false), "");
  EXPECT_TRUE(r.board->hasBreakpointIn(0x100, 0x102));
  EXPECT_EQ(target.setPoint(PointKind::Software, 0x100, 2, false), "");
  EXPECT_FALSE(r.board->hasBreakpointIn(0x100, 0x102));

  struct Watch {
    uint32_t address, length;
    bool fits;
  };
  const Watch watches[] = {
      {0x20000000, 1, true},      {0x20000002, 2, true},        {0x20000010, 8, true},
      {0x20000001, 2, false},     {0x20000004, 3, false},       {0x20000004, 8, false},
      {0x20000000, 0x8000, true}, {0x20000000, 0x10000, false},
  };
  for (const Watch& w : watches) {
    const std::string why = target.setPoint(PointKind::WriteWatch, w.address, w.length, true);
    EXPECT_EQ(why.empty(), w.fits) << w.address << "," << w.length << ": " << why;
    if (w.fits) {
      target.setPoint(PointKind::WriteWatch, w.address, w.length, false);
    } else {
      EXPECT_NE(why.find("naturally aligned power-of-two"), std::string::npos) << why;
    }
  }
  for (uint32_t i = 0; i < 4; ++i)
    EXPECT_EQ(target.setPoint(PointKind::AccessWatch, 0x20000000 + 4 * i, 4, true), "") << i;
  EXPECT_NE(target.setPoint(PointKind::ReadWatch, 0x20000040, 4, true)
                .find("all 4 watchpoint comparators (DWT) are in use"),
            std::string::npos);

  // A debugger that goes (or loses its connection) leaves none behind.
  target.detach();
  EXPECT_FALSE(r.board->hasBreakpointIn(0, 0x20001000));
  for (uint32_t i = 0; i < 6; ++i)
    EXPECT_EQ(target.setPoint(PointKind::Hardware, 0x300 + 4 * i, 2, true), "") << i;
  EXPECT_EQ(target.setPoint(PointKind::ReadWatch, 0x20000040, 4, true), "");

  // --gdb-unlimited: as many and as wide as asked.
  Recorded u = load(firmware("huectl"));
  BoardTarget::Options options;
  options.unlimited = true;
  BoardTarget unlimited(*u.board, options);
  for (uint32_t i = 0; i < 40; ++i) {
    EXPECT_EQ(unlimited.setPoint(PointKind::Hardware, 0x100 + 2 * i, 2, true), "") << i;
    EXPECT_EQ(unlimited.setPoint(PointKind::WriteWatch, 0x20000001 + 8 * i, 3, true), "") << i;
  }
}

// A probe's flash programming: whole 1-KiB blocks erased, programming only
// clears bits, and once the load is done the board knows whether its flash
// still holds the image it has the symbols of.
TEST(BoardTarget, FlashIsProgrammedAsAProbeDoes) {
  Recorded r = load(firmware("huectl"));
  BoardTarget target(*r.board, {});
  const std::vector<gdb::MemoryRegion> map = target.memoryMap();
  ASSERT_FALSE(map.empty());
  EXPECT_EQ(map[0].kind, gdb::MemoryRegion::Kind::Flash);
  EXPECT_EQ(map[0].start, 0u);
  EXPECT_EQ(map[0].length, 0x40000u);
  EXPECT_EQ(map[0].block_size, 1024u);
  // A block of the image's code that the firmware does not run at once.
  constexpr uint32_t kBlock = 0x1000;
  const std::vector<uint8_t> original = r.board->readMemory(kBlock, 0x400);
  const std::vector<uint8_t> next = r.board->readMemory(kBlock + 0x400, 2);
  const uint8_t bytes[] = {0x0F, 0xF0, 0x12, 0x34};
  EXPECT_TRUE(target.eraseFlash(kBlock + 0x100, 0x10));  // all of its 1-KiB block
  EXPECT_EQ(r.board->readMemory(kBlock, 0x400), std::vector<uint8_t>(0x400, 0xFF));
  EXPECT_EQ(r.board->readMemory(kBlock + 0x400, 2), next);
  EXPECT_TRUE(target.writeFlash(kBlock, bytes));
  const uint8_t more[] = {0x3C, 0x3C};
  EXPECT_TRUE(target.writeFlash(kBlock, more));  // programming only clears bits
  EXPECT_EQ(r.board->readMemory(kBlock, 4), (std::vector<uint8_t>{0x0C, 0x30, 0x12, 0x34}));
  EXPECT_FALSE(target.eraseFlash(0x3FC00, 0x800));
  EXPECT_FALSE(target.writeFlash(0x20000000, bytes));
  const auto warned = [&r](const std::string& text) {
    r.board->runUntil(r.board->nowNs() + 1000);  // events are handed out as the board runs
    return std::any_of(r.events.begin(), r.events.end(),
                       [&](const std::string& e) { return e.find(text) != std::string::npos; });
  };
  target.flashDone();
  EXPECT_TRUE(warned("a debugger wrote the flash, which no longer holds huectl.elf"));
  EXPECT_FALSE(r.board->symbolAddress("main"));
  // As it was: the board names the image's functions again.
  EXPECT_TRUE(target.eraseFlash(kBlock, 0x400));
  EXPECT_TRUE(target.writeFlash(kBlock, original));
  target.flashDone();
  EXPECT_TRUE(warned("the flash holds huectl.elf again"));
  EXPECT_TRUE(r.board->symbolAddress("main"));
}

TEST(BoardTarget, MonitorCommandsRefuseWhatTheyDoNotTake) {
  Recorded r = load(firmware("huectl"));
  BoardTarget target(*r.board, {});
  struct Case {
    const char* command;
    bool ok;
    const char* says;
  };
  const Case cases[] = {
      {"reset run", false, "usage: monitor reset [halt]"},
      {"reset halt", true, "halted at the reset vector"},
      {"reset", true, "halted at the reset vector"},
      {"time now", false, "usage: monitor time [real|free]"},
      {"led on", false, "usage: monitor led"},
      {"help me", false, "usage: monitor help"},
      {"send a b", false, "usage: monitor send"},
      {"release sw1 10", false, "usage: monitor release"},
      {"regs", true, "UART0     0x4000C000  UART0"},
      {"regs uart0 fr", false, "usage: monitor regs [NAME]"},
      {"regs adc0", false, "no register block adc0"},
      {"regs gpiof", true, "52c GPIOPCTL"},
      {"regs GPIOA_ahb", true, "GPIOA_AHB (GPIO port A) at 0x40058000"},
      {"regs sysctl", true, "RCC        0x078E3AD1 MOSCDIS=1 OSCSRC=0x1 XTAL=0xB"},
      {"regs uart0", true, "018 UARTFR          0x00000090 BUSY=0 RXFE=1 TXFF=0 RXFF=0 TXFE=1"},
      {"regs scb", true, "d88 CPACR  0x00000000 CP10=0x0 CP11=0x0"},
  };
  for (const Case& c : cases) {
    bool ok = !c.ok;
    const std::string text = target.monitor(c.command, &ok);
    EXPECT_EQ(ok, c.ok) << c.command;
    EXPECT_NE(text.find(c.says), std::string::npos) << c.command << ": " << text;
  }
  // Unmodelled fields are shown, marked.
  bool ok = false;
  EXPECT_NE(target.monitor("regs uart0", &ok).find("[BRK=0]"), std::string::npos);
}

TEST(BoardTarget, MonitorTimeSwitchesThePacing) {
  Recorded r = load(firmware("huectl"));
  BoardTarget target(*r.board, {});
  EXPECT_TRUE(target.realTime());
  bool ok = false;
  EXPECT_NE(target.monitor("time free", &ok).find("free-running while the board runs"),
            std::string::npos);
  EXPECT_FALSE(target.realTime());
  EXPECT_NE(target.monitor("time", &ok).find("free-running"), std::string::npos);
  EXPECT_NE(target.monitor("time real", &ok).find("held to real time"), std::string::npos);
  EXPECT_TRUE(target.realTime());
}

// What monitor send leaves waiting for the line is bounded; at the bound
// the command fails and says so, and nothing of it is queued.
TEST(BoardTarget, MonitorSendIsBounded) {
  Recorded r = load(firmware("huectl"));
  BoardTarget target(*r.board, {});
  const std::string chunk = "send \"" + std::string(8000, 'a') + "\"";
  int accepted = 0;
  std::string refusal;
  for (int i = 0; i < 20; ++i) {
    bool ok = false;
    const std::string text = target.monitor(chunk, &ok);
    if (ok) {
      ++accepted;
    } else {
      refusal = text;
    }
  }
  EXPECT_EQ(accepted, static_cast<int>(BoardTarget::kSendLimit / 8000));
  EXPECT_LE(r.board->bytesToBoard(), BoardTarget::kSendLimit);
  EXPECT_NE(refusal.find("nothing queued"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("at most 46080"), std::string::npos) << refusal;
  // The line drains as the board runs, and there is room again.
  r.board->runUntil(5'000 * kMs);
  bool ok = false;
  target.monitor(chunk, &ok);
  EXPECT_TRUE(ok);
}

TEST(BoardTarget, RestartRunsTheImageFromReset) {
  Recorded r = load(firmware("huectl"));
  BoardTarget target(*r.board, {});
  const uint32_t reset_pc = r.board->readRegister(Reg::Pc);
  r.board->runUntil(50 * kMs);
  target.kill();
  EXPECT_TRUE(target.killed());
  const std::optional<gdb::Stop> stop = target.restart();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->signal_number, gdb::signal::kTrap);
  EXPECT_FALSE(target.killed());
  EXPECT_EQ(r.board->readRegister(Reg::Pc), reset_pc);
  EXPECT_GE(r.board->nowNs(), 50 * kMs);  // virtual time goes on
}

}  // namespace
}  // namespace huectl::sim
