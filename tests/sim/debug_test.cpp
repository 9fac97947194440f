// What a debugger or another front end needs of the board: the core's
// registers by name, a view of the bus without side effects, stores to flash
// and SRAM, a system reset and a hook point that stops a run before a block.
#include <gmock/gmock.h>

#include "board/machine.h"
#include "rig.h"

namespace huectl::sim::test {
namespace {

using ::testing::HasSubstr;

TEST(Registers, EveryNameRoundTrips) {
  for (unsigned i = 0; i < kRegCount; ++i) {
    const Reg r = static_cast<Reg>(i);
    ASSERT_EQ(regByName(regName(r)), r) << regName(r);
  }
  EXPECT_EQ(regName(Reg::Sp), "sp");
  EXPECT_EQ(regName(Reg::S31), "s31");
  EXPECT_EQ(regByName("fpscr"), Reg::Fpscr);
  EXPECT_FALSE(regByName("r13").has_value());
}

TEST(Registers, ReadAndWriteByName) {
  Rig rig(firmware("huectl"));
  ASSERT_TRUE(rig.ok());
  Board& b = rig.board();
  ASSERT_TRUE(rig.run(20 * kMs)) << b.stopReason();
  EXPECT_NE(b.readRegister(Reg::Xpsr) & (1u << 24), 0u);  // Thumb state
  EXPECT_EQ(b.readRegister(Reg::Control), 0u);            // privileged, main stack
  EXPECT_EQ(b.readRegister(Reg::Msp), b.readRegister(Reg::Sp));
  std::vector<Reg> regs;
  for (unsigned i = 0; i <= static_cast<unsigned>(Reg::R12); ++i)
    regs.push_back(static_cast<Reg>(i));
  for (unsigned i = static_cast<unsigned>(Reg::S0); i <= static_cast<unsigned>(Reg::S31); ++i)
    regs.push_back(static_cast<Reg>(i));
  regs.insert(regs.end(), {Reg::Lr, Reg::Psp, Reg::Primask});
  for (Reg r : regs) {
    const uint32_t v = r == Reg::Primask ? 1u : 0x20001000u + 4 * static_cast<uint32_t>(r);
    b.writeRegister(r, v);
    EXPECT_EQ(b.readRegister(r), v) << regName(r);
  }
}

// The overrun image never reads UARTDR: bytes stay in the receive FIFO.
TEST(DebugView, ReadsTheBusWithoutSideEffects) {
  Rig rig(testImage("overrun"));
  ASSERT_TRUE(rig.ok());
  Board& b = rig.board();
  rig.type("ab");
  ASSERT_TRUE(rig.run(1 * kMs)) << b.stopReason();
  const size_t events = rig.events().size();
  for (int i = 0; i < 3; ++i) {
    const auto dr = b.debugRead(0x4000C000, 4);  // UARTDR
    ASSERT_TRUE(dr.has_value());
    EXPECT_EQ((*dr)[0], 'a');
  }
  const auto fr = b.debugRead(0x4000C018, 4);
  ASSERT_TRUE(fr.has_value());
  EXPECT_EQ((*fr)[0] & 0x10u, 0u);  // FR.RXFE clear: both bytes still there
  EXPECT_EQ(rig.events().size(), events);
  EXPECT_EQ(b.debugRead(0, 8), b.readMemory(0, 8));
  EXPECT_EQ(b.debugRead(0x20000000, 4), b.readMemory(0x20000000, 4));
  EXPECT_FALSE(b.debugRead(0x30000000, 4).has_value());  // nothing there
  EXPECT_FALSE(b.debugRead(0x0003FFFE, 4).has_value());  // runs off the end of flash
}

TEST(DebugView, StoresToFlashAndSramButNothingElse) {
  Rig rig(firmware("huectl"));
  ASSERT_TRUE(rig.ok());
  Board& b = rig.board();
  ASSERT_TRUE(rig.run(20 * kMs)) << b.stopReason();
  EXPECT_TRUE(b.debugWrite(0x20000100, {1, 2, 3, 4}));
  EXPECT_EQ(b.readMemory32(0x20000100), 0x04030201u);
  EXPECT_FALSE(b.debugWrite(0x4000C000, {0x41}));  // registers: not through here
  EXPECT_FALSE(b.debugWrite(0x0003FFFF, {0, 0}));  // partly outside flash: nothing stored
  EXPECT_EQ(b.readMemory(0x0003FFFF, 1), std::vector<uint8_t>{0xFF});
  // A debugger's load replaces code that has run (and been translated)
  // already: the next run takes the new code, here a branch to itself.
  const uint32_t pc = b.readRegister(Reg::Pc);
  ASSERT_TRUE(b.debugWrite(pc, {0xfe, 0xe7}));  // b .
  EXPECT_EQ(b.readMemory(pc, 2), (std::vector<uint8_t>{0xfe, 0xe7}));
  EXPECT_FALSE(rig.run(10 * kMs));
  EXPECT_THAT(b.stopReason(), HasSubstr("hangs"));
  EXPECT_THAT(b.stopReason(), HasSubstr("pc " + hex32(pc)));
}

TEST(Reset, StartsAgainFromTheVectorTable) {
  Rig rig(firmware("huectl_plus"));
  ASSERT_TRUE(rig.ok());
  Board& b = rig.board();
  EXPECT_NE(rig.command("color red").find("color red"), std::string::npos);
  ASSERT_TRUE(rig.runUntil([&] { return b.ledValue() == 0x02; }, 2000 * kMs));
  const uint64_t before = b.nowNs();
  b.reset();
  EXPECT_EQ(b.ledValue(), 0u);  // port F back to inputs
  EXPECT_EQ(b.readRegister(Reg::Pc), *b.symbolAddress("ResetISR") & ~1u);
  EXPECT_EQ(b.readRegister(Reg::Sp), *b.symbolAddress("pui32Stack") + 512);
  EXPECT_EQ(b.clockHz(), 16000000u);
  EXPECT_EQ(b.nowNs(), before);  // time goes on
  ASSERT_TRUE(rig.run(20 * kMs)) << b.stopReason();
  EXPECT_EQ(rig.var("Color"), 0);
  EXPECT_EQ(b.ledValue(), 0u);
  EXPECT_NE(rig.command("color green").find("color green"), std::string::npos);
  ASSERT_TRUE(rig.runUntil([&] { return b.ledValue() == 0x08; }, 2000 * kMs));
}

// The executor's hook point, as a debugger's breakpoint would use it.
TEST(Watch, StopsARunBeforeAGivenPc) {
  const elf::ElfImage image(firmware("huectl"));
  Machine machine(image, {});
  std::string error;
  ASSERT_TRUE(machine.flash(1, &error)) << error;
  const auto main_fn = image.symbol("main");
  ASSERT_TRUE(main_fn.has_value());
  struct StopAt : Executor::Watch {
    uint32_t pc = 0;
    bool stopBefore(uint32_t address, const BlockInfo&) override { return address == pc; }
  } watch;
  watch.pc = static_cast<uint32_t>(main_fn->value) & ~1u;
  machine.executor().setWatch(&watch);
  ASSERT_TRUE(machine.executor().runUntil(100 * kMs));
  EXPECT_TRUE(machine.executor().pausedByWatch());
  EXPECT_EQ(machine.cpu().pc(), watch.pc);
  EXPECT_LT(machine.executor().nowNs(), 100 * kMs);
  machine.executor().setWatch(nullptr);
  ASSERT_TRUE(machine.executor().runUntil(100 * kMs));
  EXPECT_FALSE(machine.executor().pausedByWatch());
  EXPECT_GE(machine.executor().nowNs(), 100 * kMs);  // at the first block boundary after it
}

}  // namespace
}  // namespace huectl::sim::test
