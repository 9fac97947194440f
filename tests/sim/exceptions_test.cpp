// The exception state (priorities, grouping, masks, level-sensitive lines)
// and its register faces: the NVIC and the system control block.
#include "devices/exceptions.h"

#include <gmock/gmock.h>

#include <functional>

#include "devices/nvic.h"
#include "devices/scb.h"
#include "model_rig.h"

namespace huectl::sim::test {
namespace {

using ::testing::HasSubstr;
using namespace exception;

constexpr unsigned irq(unsigned n) { return kFirstIrq + n; }

// Which exception is taken, for a state and the processor's masks.
struct TakeCase {
  const char* name;
  std::function<void(Exceptions&)> setup;
  Exceptions::Masks masks;
  int taken;  // exception number, or 0 for none
};

void PrintTo(const TakeCase& c, std::ostream* os) { *os << c.name; }

class Take : public ::testing::TestWithParam<TakeCase> {};

TEST_P(Take, FollowsPriorityGroupingAndMasks) {
  const TakeCase& c = GetParam();
  Exceptions x;
  c.setup(x);
  const std::optional<unsigned> n = x.toTake(c.masks);
  EXPECT_EQ(n ? static_cast<int>(*n) : 0, c.taken);
}

// An enabled, pending IRQ at a priority.
void pend(Exceptions& x, unsigned n, uint8_t priority) {
  x.setEnabled(irq(n), true);
  x.setPriorityByte(irq(n), priority);
  x.setPending(irq(n));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Take,
    ::testing::Values(
        TakeCase{"NothingPending", [](Exceptions&) {}, {}, 0},
        TakeCase{"DisabledIrqWaits", [](Exceptions& x) { x.setPending(irq(19)); }, {}, 0},
        TakeCase{"EnabledIrqPreemptsThread",
                 [](Exceptions& x) { pend(x, 19, 0xE0); },
                 {},
                 static_cast<int>(irq(19))},
        TakeCase{"LowerValueFirst",
                 [](Exceptions& x) {
                   pend(x, 3, 0x80);
                   pend(x, 5, 0x40);
                 },
                 {},
                 static_cast<int>(irq(5))},
        TakeCase{"EqualPriorityLowerNumberFirst",
                 [](Exceptions& x) {
                   pend(x, 7, 0x20);
                   pend(x, 2, 0x20);
                 },
                 {},
                 static_cast<int>(irq(2))},
        TakeCase{"IrqBeforeSysTickOfLowerPriority",
                 [](Exceptions& x) {
                   x.setPriorityByte(kSysTick, 0xE0);
                   x.setPending(kSysTick);
                   pend(x, 30, 0x00);
                 },
                 {},
                 static_cast<int>(irq(30))},
        TakeCase{"PrimaskMasksConfigurable",
                 [](Exceptions& x) { pend(x, 0, 0x00); },
                 {true, false, 0},
                 0},
        TakeCase{"PrimaskLeavesNmi",
                 [](Exceptions& x) {
                   pend(x, 0, 0x00);
                   x.setPending(kNmi);
                 },
                 {true, false, 0},
                 static_cast<int>(kNmi)},
        TakeCase{"FaultmaskMasksHardFault",
                 [](Exceptions& x) { x.setPending(kHardFault); },
                 {false, true, 0},
                 0},
        TakeCase{"FaultmaskLeavesNmi",
                 [](Exceptions& x) { x.setPending(kNmi); },
                 {false, true, 0},
                 static_cast<int>(kNmi)},
        TakeCase{"BasepriMasksItsOwnLevel",
                 [](Exceptions& x) { pend(x, 1, 0x40); },
                 {false, false, 0x40},
                 0},
        TakeCase{"BasepriLetsHigherThrough",
                 [](Exceptions& x) { pend(x, 1, 0x20); },
                 {false, false, 0x40},
                 static_cast<int>(irq(1))},
        TakeCase{"BasepriLowBitsAreNotImplemented",
                 [](Exceptions& x) { pend(x, 1, 0x20); },
                 {false, false, 0x1F},
                 static_cast<int>(irq(1))},
        TakeCase{"ActiveHandlerBlocksItsLevel",
                 [](Exceptions& x) {
                   pend(x, 1, 0x40);
                   x.acknowledge(irq(1));
                   pend(x, 2, 0x40);
                 },
                 {},
                 0},
        TakeCase{"HigherGroupPreemptsActive",
                 [](Exceptions& x) {
                   pend(x, 1, 0x60);
                   x.acknowledge(irq(1));
                   pend(x, 2, 0x40);
                 },
                 {},
                 static_cast<int>(irq(2))},
        TakeCase{"SubpriorityDoesNotPreempt",  // PRIGROUP 5: bits 7:6 group, bit 5 sub
                 [](Exceptions& x) {
                   x.setPrigroup(5);
                   pend(x, 1, 0x60);
                   x.acknowledge(irq(1));
                   pend(x, 2, 0x40);
                 },
                 {},
                 0},
        TakeCase{"NoGroupBitsNothingPreempts",
                 [](Exceptions& x) {
                   x.setPrigroup(7);
                   pend(x, 1, 0xE0);
                   x.acknowledge(irq(1));
                   pend(x, 2, 0x00);
                 },
                 {},
                 0},
        TakeCase{"BasepriTakesTheGroup",  // PRIGROUP 5: BASEPRI 0x60 masks group 0x40
                 [](Exceptions& x) {
                   x.setPrigroup(5);
                   pend(x, 1, 0x40);
                 },
                 {false, false, 0x60},
                 0},
        TakeCase{"DisabledFaultWaits", [](Exceptions& x) { x.setPending(kUsageFault); }, {}, 0},
        TakeCase{"EnabledFaultIsTaken",
                 [](Exceptions& x) {
                   x.setEnabled(kUsageFault, true);
                   x.setPending(kUsageFault);
                 },
                 {},
                 static_cast<int>(kUsageFault)}),
    [](const ::testing::TestParamInfo<TakeCase>& info) { return std::string(info.param.name); });

TEST(Exceptions, PrioritiesKeepTheImplementedBits) {
  Exceptions x;
  x.setPriorityByte(irq(19), 0xFF);
  EXPECT_EQ(x.priorityByte(irq(19)), 0xE0);
  x.setPriorityByte(kNmi, 0x80);  // fixed
  EXPECT_EQ(x.priority(kNmi), -2);
  EXPECT_EQ(x.priority(kReset), -3);
  EXPECT_EQ(x.priority(kHardFault), -1);
  x.setPrigroup(6);  // one group bit
  x.setPriorityByte(kSysTick, 0xA0);
  EXPECT_EQ(x.groupPriority(kSysTick), 0x80);
  EXPECT_EQ(x.priority(kSysTick), 0xA0);
}

TEST(Exceptions, ExecutionPriorityTakesTheMasks) {
  Exceptions x;
  EXPECT_EQ(x.executionPriority({}), Exceptions::kThreadPriority);
  pend(x, 4, 0x80);
  x.acknowledge(irq(4));
  EXPECT_EQ(x.executionPriority({}), 0x80);
  EXPECT_EQ(x.executionPriority({false, false, 0x40}), 0x40);
  EXPECT_EQ(x.executionPriority({false, false, 0xC0}), 0x80);  // BASEPRI only raises it
  EXPECT_EQ(x.executionPriority({true, false, 0}), 0);
  EXPECT_EQ(x.executionPriority({true, true, 0}), -1);
}

TEST(Exceptions, ALineIsLevelSensitive) {
  Exceptions x;
  const unsigned n = irq(5);
  x.setEnabled(n, true);
  x.setLine(5, true);
  EXPECT_TRUE(x.pending(n));
  x.clearPending(n);  // the line holds it
  EXPECT_TRUE(x.pending(n));
  x.acknowledge(n);
  EXPECT_TRUE(x.active(n));
  EXPECT_FALSE(x.pending(n));  // entering the handler removes it, the line is still high
  x.complete(n);
  EXPECT_FALSE(x.active(n));
  EXPECT_TRUE(x.pending(n));  // returned with the line still asserted
  x.acknowledge(n);
  x.setLine(5, false);
  x.complete(n);
  EXPECT_FALSE(x.pending(n));  // the handler cleared the cause
  // A new assertion while the handler runs pends it again.
  x.setLine(5, true);
  x.acknowledge(n);
  x.setLine(5, false);
  x.setLine(5, true);
  EXPECT_TRUE(x.pending(n));
  EXPECT_TRUE(x.active(n));
  // Deasserted, a clear works; a pulse leaves it pending.
  x.complete(n);
  x.setLine(5, false);
  x.clearPending(n);
  EXPECT_FALSE(x.pending(n));
  x.setLine(5, true);
  x.setLine(5, false);
  EXPECT_TRUE(x.pending(n));
}

TEST(Exceptions, TheFieldsOfIcsr) {
  Exceptions x;
  EXPECT_EQ(x.vectActive(), 0u);
  EXPECT_FALSE(x.isrPending());
  pend(x, 19, 0x80);
  x.setPriorityByte(kSysTick, 0x40);
  x.setPending(kSysTick);
  EXPECT_TRUE(x.isrPending());
  EXPECT_EQ(x.vectPending({}), kSysTick);
  EXPECT_EQ(x.vectPending({true, false, 0}), kSysTick);  // PRIMASK is not taken into account
  EXPECT_EQ(x.vectPending({false, false, 0x40}), 0u);    // BASEPRI is
  x.acknowledge(kSysTick);
  EXPECT_EQ(x.vectActive(), kSysTick);
  EXPECT_TRUE(x.retToBase());
  x.acknowledge(irq(19));  // would be a preemption of lower priority; the state allows it
  EXPECT_EQ(x.vectActive(), irq(19));
  EXPECT_FALSE(x.retToBase());
  x.complete(irq(19));
  EXPECT_EQ(x.vectActive(), kSysTick);
  x.clearAllActive();
  EXPECT_EQ(x.vectActive(), 0u);
  EXPECT_EQ(x.activeCount(), 0u);
}

TEST(Exceptions, TellsWhenSomethingMayHaveBecomeTakeable) {
  Exceptions x;
  int calls = 0;
  x.onChange([&] { ++calls; });
  x.setLine(19, true);  // pending
  EXPECT_EQ(calls, 1);
  x.setLine(19, true);  // still: nothing new
  x.setPending(irq(19));
  EXPECT_EQ(calls, 1);
  x.setEnabled(irq(19), true);
  x.setPriorityByte(irq(19), 0x20);
  x.setPrigroup(2);
  EXPECT_EQ(calls, 4);
  x.acknowledge(irq(19));
  x.setEnabled(irq(19), false);  // takes nothing new
  x.clearPending(irq(19));
  EXPECT_EQ(calls, 4);
  x.complete(irq(19));  // a return: the line pends it again, and the level drops
  EXPECT_EQ(calls, 5);
  EXPECT_TRUE(x.pending(irq(19)));
}

TEST(Exceptions, NamesFromTheInterruptTable) {
  EXPECT_EQ(Exceptions::name(irq(19)), "IRQ 19 (16/32-bit timer 0A)");
  EXPECT_EQ(Exceptions::name(irq(30)), "IRQ 30 (GPIO port F)");
  EXPECT_EQ(Exceptions::name(irq(105)), "IRQ 105 (32/64-bit timer 5B)");
  EXPECT_EQ(Exceptions::name(irq(138)), "IRQ 138 (PWM1 fault)");
  EXPECT_EQ(Exceptions::name(irq(27)), "IRQ 27 (reserved)");
  EXPECT_EQ(Exceptions::name(kSysTick), "SysTick");
  EXPECT_TRUE(Exceptions::reservedIrq(72));
  EXPECT_FALSE(Exceptions::reservedIrq(92));
  EXPECT_FALSE(Exceptions::exists(7));
  EXPECT_FALSE(Exceptions::exists(irq(139)));
}

class NvicRegisters : public ::testing::Test {
 protected:
  ModelContext ctx;
  Exceptions x;
  Nvic nvic{ctx, x};
  uint32_t read(uint32_t offset) { return ModelContext::read(nvic, offset); }
  void write(uint32_t offset, uint32_t v) { ModelContext::write(nvic, offset, v); }
};

TEST_F(NvicRegisters, EnableAndPendingBitsOfTheLinesTheChipHas) {
  write(0x000, 1u << 19);  // ISER0
  EXPECT_TRUE(x.enabled(irq(19)));
  write(0x010, 0xFFFFFFFF);  // ISER4: IRQ 128-138 only
  EXPECT_EQ(read(0x010), 0x7FFu);
  EXPECT_EQ(read(0x090), 0x7FFu);  // ICER4 reads the enables too
  write(0x080, 1u << 19);          // ICER0
  EXPECT_FALSE(x.enabled(irq(19)));
  write(0x100, 1u << 30);  // ISPR0
  EXPECT_TRUE(x.pending(irq(30)));
  EXPECT_EQ(read(0x180), 1u << 30);  // ICPR0 reads the pending bits
  write(0x180, 1u << 30);
  EXPECT_FALSE(x.pending(irq(30)));
  // Clearing the pending state of an asserted line changes nothing.
  x.setLine(5, true);
  write(0x180, 1u << 5);
  EXPECT_EQ(read(0x100) & (1u << 5), 1u << 5);
  // The software trigger.
  write(Nvic::kStir, 70);
  EXPECT_EQ(read(0x108), 1u << 6);  // ISPR2: IRQ 70
  write(Nvic::kStir, 139);          // no such line
  EXPECT_EQ(read(0x110), 0u);
  EXPECT_EQ(read(Nvic::kStir), 0u);
  EXPECT_TRUE(ctx.warnings.empty());
}

TEST_F(NvicRegisters, PrioritiesByteByByte) {
  nvic.write(0x310, 0xFF000000, 0xFF000000);  // a byte store to IPR4 byte 3: IRQ 19
  EXPECT_EQ(read(0x310), 0xE0000000u);
  EXPECT_EQ(x.priorityByte(irq(19)), 0xE0);
  nvic.write(0x310, 0x00004000, 0x0000FF00);  // IRQ 17
  EXPECT_EQ(read(0x310), 0xE0004000u);
  write(0x388, 0xFFFFFFFF);  // IPR34: IRQ 136-138 and one that does not exist
  EXPECT_EQ(read(0x388), 0x00E0E0E0u);
  EXPECT_EQ(nvic.registerName(0x388), "IPR34");
  EXPECT_EQ(nvic.registerName(Nvic::kStir), "STIR");
  EXPECT_EQ(nvic.registerName(0x38C), "");  // no IPR35: the bus reports it
}

TEST_F(NvicRegisters, ActiveBitsAreReadOnly) {
  x.setEnabled(irq(33), true);
  x.setPending(irq(33));
  x.acknowledge(irq(33));
  EXPECT_EQ(read(0x204), 1u << 1);  // IABR1
  write(0x204, 0);
  EXPECT_EQ(read(0x204), 1u << 1);
  ASSERT_EQ(ctx.warnings.size(), 1u);
  EXPECT_THAT(ctx.warnings[0], HasSubstr("NVIC store to the read-only IABR1 ignored"));
}

TEST_F(NvicRegisters, AResetClearsTheWholeState) {
  write(0x000, 0xFFFFFFFF);
  write(0x100, 0xFFFFFFFF);
  x.setPrigroup(3);
  nvic.reset();
  EXPECT_EQ(read(0x000), 0u);
  EXPECT_EQ(read(0x100), 0u);
  EXPECT_EQ(x.prigroup(), 0u);
}

class ScbRegisters : public ::testing::Test {
 protected:
  ModelContext ctx;
  Exceptions x;
  Exceptions::Masks masks;
  Scb scb{ctx, x, Scb::Wiring{[this] { return masks; }}};
  uint32_t read(uint32_t offset) { return ModelContext::read(scb, offset); }
  void write(uint32_t offset, uint32_t v) { ModelContext::write(scb, offset, v); }
};

TEST_F(ScbRegisters, IcsrPendsAndShowsTheState) {
  write(0xD04, 1u << 28);  // PENDSVSET
  EXPECT_TRUE(x.pending(kPendSv));
  write(0xD04, 1u << 26);  // PENDSTSET
  write(0xD04, 1u << 31);  // NMIPENDSET
  uint32_t icsr = read(0xD04);
  EXPECT_EQ(icsr & 0x94000000u, 0x94000000u);
  EXPECT_EQ((icsr >> 12) & 0x1FF, kNmi);  // VECTPENDING
  write(0xD04, 1u << 27);                 // PENDSVCLR
  write(0xD04, 1u << 25);                 // PENDSTCLR
  EXPECT_FALSE(x.pending(kPendSv));
  EXPECT_FALSE(x.pending(kSysTick));
  // ISRPENDING is about IRQs; VECTACTIVE and RETTOBASE follow the handlers.
  x.setPending(irq(3));
  x.acknowledge(kNmi);
  icsr = read(0xD04);
  EXPECT_NE(icsr & (1u << 22), 0u);
  EXPECT_EQ(icsr & 0x1FF, kNmi);
  EXPECT_NE(icsr & (1u << 11), 0u);
  // Set and clear at once is unpredictable: warned, ignored.
  write(0xD04, (1u << 28) | (1u << 27));
  EXPECT_FALSE(x.pending(kPendSv));
  ASSERT_EQ(ctx.warnings.size(), 1u);
  EXPECT_THAT(ctx.warnings[0], HasSubstr("sets both PENDSVSET and PENDSVCLR"));
}

TEST_F(ScbRegisters, VectPendingTakesBasepri) {
  x.setPriorityByte(kSysTick, 0x80);
  x.setPending(kSysTick);
  EXPECT_EQ((read(0xD04) >> 12) & 0x1FF, kSysTick);
  masks.basepri = 0x80;
  EXPECT_EQ((read(0xD04) >> 12) & 0x1FF, 0u);
}

TEST_F(ScbRegisters, HandlerPrioritiesAndTheirControl) {
  write(0xD20, 0xFFFFFFFF);  // SHPR3: debug monitor, PendSV, SysTick
  EXPECT_EQ(read(0xD20), 0xE0E000E0u);
  EXPECT_EQ(x.priorityByte(kSysTick), 0xE0);
  write(0xD18, 0x00604020);  // SHPR1: MemManage, BusFault, UsageFault
  EXPECT_EQ(x.priorityByte(kMemManage), 0x20);
  EXPECT_EQ(x.priorityByte(kUsageFault), 0x60);
  scb.write(0xD1C, 0xA0000000, 0xFF000000);  // a byte store: SVCall
  EXPECT_EQ(x.priorityByte(kSvCall), 0xA0);
  write(0xD24, (1u << 18) | (1u << 16) | (1u << 15));  // USGFAULTENA, MEMFAULTENA, SVCALLPENDED
  EXPECT_TRUE(x.enabled(kUsageFault));
  EXPECT_TRUE(x.enabled(kMemManage));
  EXPECT_FALSE(x.enabled(kBusFault));
  EXPECT_TRUE(x.pending(kSvCall));
  x.acknowledge(kSvCall);
  x.setPending(kSysTick);  // no SHCSR bit for that
  EXPECT_EQ(read(0xD24), (1u << 18) | (1u << 16) | (1u << 7));
}

TEST_F(ScbRegisters, PrigroupNeedsTheKey) {
  write(0xD0C, 0x05FA0500);
  EXPECT_EQ(x.prigroup(), 5u);
  EXPECT_EQ(read(0xD0C), 0xFA050500u);
  write(0xD0C, 0x00000300);
  EXPECT_EQ(x.prigroup(), 5u);
  ASSERT_EQ(ctx.warnings.size(), 1u);
  EXPECT_THAT(ctx.warnings[0], HasSubstr("ignored: it needs the key 0x05fa in bits 31:16"));
}

TEST_F(ScbRegisters, FaultStatusIsSetByTheCoreAndClearedByOnes) {
  scb.recordFault(Scb::Cfsr::kUndefinstr | Scb::Cfsr::kPreciserr);
  scb.recordBusFaultAddress(0x40080000);
  scb.recordHardFault(Scb::Hfsr::kForced);
  EXPECT_EQ(read(0xD28), Scb::Cfsr::kUndefinstr | Scb::Cfsr::kPreciserr | Scb::Cfsr::kBfarvalid);
  EXPECT_EQ(read(0xD38), 0x40080000u);
  EXPECT_EQ(read(0xD2C), Scb::Hfsr::kForced);
  write(0xD28, Scb::Cfsr::kPreciserr | Scb::Cfsr::kBfarvalid);  // write 1 to clear
  EXPECT_EQ(read(0xD28), Scb::Cfsr::kUndefinstr);
  write(0xD2C, 0);  // zeros clear nothing
  EXPECT_EQ(read(0xD2C), Scb::Hfsr::kForced);
  write(0xD2C, Scb::Hfsr::kForced);
  EXPECT_EQ(read(0xD2C), 0u);
  scb.recordMemManageAddress(0x20008000);
  EXPECT_EQ(scb.cfsr() & Scb::Cfsr::kMmarvalid, Scb::Cfsr::kMmarvalid);
  EXPECT_EQ(scb.mmfar(), 0x20008000u);
}

TEST_F(ScbRegisters, TrapsAndSleepBitsAreModelledTheRestIsReported) {
  write(0xD14, 0x00000218);  // CCR: STKALIGN, DIV_0_TRP, UNALIGN_TRP
  EXPECT_TRUE(scb.unalignTrap());
  EXPECT_TRUE(scb.divZeroTrap());
  EXPECT_TRUE(scb.stackAlign8());
  EXPECT_TRUE(ctx.warnings.empty());
  write(0xD14, 0x00000201);  // NONBASETHRDENA
  ASSERT_EQ(ctx.warnings.size(), 1u);
  EXPECT_THAT(ctx.warnings[0], HasSubstr("sets CCR.NONBASETHRDENA, which is not modelled"));
  write(0xD10, 0x16);  // SCR
  EXPECT_TRUE(scb.sleepOnExit());
  EXPECT_TRUE(scb.sleepDeep());
  EXPECT_TRUE(scb.sevOnPend());
}

}  // namespace
}  // namespace huectl::sim::test
