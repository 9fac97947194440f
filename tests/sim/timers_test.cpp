// SysTick and the general-purpose timers: counts exact to the cycle, the
// flags and raw interrupt bits they set, the timed actions that pend or
// assert their interrupts, and what the idle-pass skipper is told.
#include <gmock/gmock.h>

#include <vector>

#include "devices/gptm.h"
#include "devices/sysctl.h"
#include "devices/systick.h"
#include "model_rig.h"

namespace huectl::sim::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr uint32_t kCsr = 0x0, kRvr = 0x4, kCvr = 0x8, kCalib = 0xC;
constexpr uint32_t kEnable = 1, kTickInt = 2, kSystemClock = 4, kCountFlag = 1u << 16;

class SysTickTest : public ::testing::Test {
 protected:
  ModelContext ctx;
  std::vector<uint64_t> pends;  // the times the exception was pended
  SysTick tick{ctx, SysTick::Wiring{[this] { pends.push_back(ctx.nowNs()); }}};
  uint32_t read(uint64_t cycle, uint32_t offset) {
    ctx.at(cycle);
    return ModelContext::read(tick, offset);
  }
  void write(uint64_t cycle, uint32_t offset, uint32_t v) {
    ctx.at(cycle);
    ModelContext::write(tick, offset, v);
  }
};

TEST_F(SysTickTest, CountsDownExactToTheCycle) {
  write(1000, kRvr, 99);
  write(1000, kCvr, 12345);  // any value clears it
  write(1000, kCsr, kEnable | kSystemClock);
  // Enabled at cycle 1000 with the count at 0: it reloads at the next tick.
  const std::pair<uint64_t, uint32_t> counts[] = {{1000, 0}, {1001, 99}, {1050, 50}, {1099, 1},
                                                  {1100, 0}, {1101, 99}, {1300, 0}};
  for (const auto& [cycle, count] : counts) EXPECT_EQ(read(cycle, kCvr), count) << cycle;
}

TEST_F(SysTickTest, CountflagIsSetAtTheWrapAndClearedByAReadOfCsr) {
  write(0, kRvr, 99);
  write(0, kCsr, kEnable | kSystemClock);  // from 0: reload at 1, wraps at 100, 200, ...
  EXPECT_EQ(read(99, kCsr) & kCountFlag, 0u);
  EXPECT_EQ(read(100, kCsr) & kCountFlag, kCountFlag);
  EXPECT_EQ(read(101, kCsr) & kCountFlag, 0u);  // the read before cleared it
  EXPECT_EQ(read(350, kCsr) & kCountFlag, kCountFlag);
  // A store to the current value clears it too.
  ctx.at(450);
  EXPECT_EQ(*tick.peek(kCsr) & kCountFlag, kCountFlag);  // a debugger's look clears nothing
  write(450, kCvr, 0);
  EXPECT_EQ(read(451, kCsr) & kCountFlag, 0u);
  EXPECT_EQ(read(451, kCvr), 99u);
  // Disabled, the count and the flag hold.
  write(480, kCsr, kSystemClock);
  EXPECT_EQ(read(10000, kCvr), 70u);
  EXPECT_EQ(read(10000, kCsr) & kCountFlag, 0u);
  EXPECT_TRUE(pends.empty());  // TICKINT clear
}

TEST_F(SysTickTest, AReloadOfZeroStopsAfterTheWrap) {
  write(0, kRvr, 0);
  write(0, kCvr, 0);
  write(0, kCsr, kEnable | kSystemClock);
  EXPECT_EQ(read(5000, kCvr), 0u);
  EXPECT_EQ(read(5000, kCsr) & kCountFlag, 0u);  // 0 to 0 is no wrap
  // Counting from 5 (a reload of 5, then 0 again): one wrap, then it holds at 0.
  write(6000, kRvr, 5);
  write(6000, kCvr, 0);
  write(6003, kRvr, 0);  // reloaded 5 at 6001; now it runs down and stays
  EXPECT_EQ(read(6004, kCvr), 2u);
  EXPECT_EQ(read(6006, kCvr), 0u);
  EXPECT_EQ(read(6006, kCsr) & kCountFlag, kCountFlag);
  EXPECT_EQ(read(9000, kCvr), 0u);
  EXPECT_EQ(read(9000, kCsr) & kCountFlag, 0u);
  EXPECT_EQ(tick.loadSteadyUntil(kCvr), Device::kForever);  // held at 0
}

TEST_F(SysTickTest, TickintPendsAtTheWrapsOwnTime) {
  write(0, kRvr, 15999);  // 1 ms at 16 MHz
  write(0, kCsr, kEnable | kTickInt | kSystemClock);
  ctx.at(16000 * 3 + 10);
  EXPECT_THAT(pends, ElementsAre(1000000u, 2000000u, 3000000u));
  // The skipper: the current value is never steady, SYST_CSR until the next wrap.
  EXPECT_EQ(tick.loadSteadyUntil(kCvr), 0u);
  EXPECT_EQ(tick.loadSteadyUntil(kCsr), 0u);  // COUNTFLAG set: a load would clear it
  read(ctx.cycle, kCsr);
  EXPECT_EQ(tick.loadSteadyUntil(kCsr), 4000000u);
  // Disabling the interrupt cancels what was scheduled.
  write(ctx.cycle, kCsr, kEnable | kSystemClock);
  ctx.at(16000 * 10);
  EXPECT_EQ(pends.size(), 3u);
}

TEST_F(SysTickTest, TheClockChangeMovesTheNextWrap) {
  write(0, kRvr, 15999);
  write(0, kCsr, kEnable | kTickInt | kSystemClock);
  ctx.at(8000);  // 0.5 ms; then the clock doubles
  ctx.setClock(32000000);
  tick.clockChanged();
  ctx.at(16000 + 1);
  // The wrap at cycle 16000: 0.5 ms + 8000 cycles at 32 MHz.
  EXPECT_THAT(pends, ElementsAre(750000u));
}

TEST_F(SysTickTest, PioscOverFourTicksEvery250ns) {
  ctx.hz = 80000000;  // 20 cycles a tick
  write(0, kRvr, 9);
  write(0, kCsr, kEnable | kTickInt);  // CLKSOURCE 0: PIOSC/4
  EXPECT_EQ(read(20, kCvr), 9u);       // the first tick reloads
  EXPECT_EQ(read(39, kCvr), 9u);
  EXPECT_EQ(read(40, kCvr), 8u);
  ctx.at(20 * 10 + 1);  // wraps at tick 10 = 2500 ns
  EXPECT_THAT(pends, ElementsAre(2500u));
  // Changing the system clock does not move PIOSC's ticks.
  ctx.setClock(16000000);
  tick.clockChanged();
  ctx.at(201 + 4 * 10);  // 2.5 us more at 16 MHz
  EXPECT_THAT(pends, ElementsAre(2500u, 5000u));
}

TEST_F(SysTickTest, CalibIsReadOnly) {
  EXPECT_EQ(read(0, kCalib), 0x40000000u);
  write(0, kCalib, 0);
  EXPECT_EQ(read(0, kCalib), 0x40000000u);
  ASSERT_EQ(ctx.warnings.size(), 1u);
  EXPECT_THAT(ctx.warnings[0], HasSubstr("SysTick store to the read-only SYST_CALIB ignored"));
  EXPECT_EQ(read(0, kCsr), kSystemClock);  // the reset value: the system clock
}

// --- General-purpose timers -------------------------------------------------

constexpr uint32_t kCfg = 0x000, kTamr = 0x004, kTbmr = 0x008, kCtl = 0x00C, kImr = 0x018,
                   kRis = 0x01C, kMis = 0x020, kIcr = 0x024, kTailr = 0x028, kTbilr = 0x02C,
                   kTamatchr = 0x030, kTapr = 0x038, kTbpr = 0x03C, kTar = 0x048, kTbr = 0x04C,
                   kTav = 0x050, kTbv = 0x054, kTapv = 0x064;
constexpr uint32_t kOneShot = 1, kPeriodic = 2, kCountUp = 1u << 4, kMatchInt = 1u << 5,
                   kIld = 1u << 8;
constexpr uint32_t kTaen = 1, kTben = 1u << 8, kTatoris = 1, kTamris = 1u << 4, kTbtoris = 1u << 8;

class TimerTest : public ::testing::Test {
 protected:
  ModelContext ctx;
  std::vector<std::pair<uint64_t, bool>> lines[2];  // (time, level) for A and B
  GpTimer timer{GpTimer::Config{0, false}, ctx, GpTimer::Wiring{[this](unsigned half, bool level) {
                  lines[half].push_back({ctx.nowNs(), level});
                }}};
  uint32_t read(uint64_t cycle, uint32_t offset) {
    ctx.at(cycle);
    return ModelContext::read(timer, offset);
  }
  void write(uint64_t cycle, uint32_t offset, uint32_t v) {
    ctx.at(cycle);
    ModelContext::write(timer, offset, v);
  }
};

TEST_F(TimerTest, PeriodicCountDownTimesOutAtZero) {
  write(0, kTamr, kPeriodic);
  write(0, kTailr, 999);
  write(100, kCtl, kTaen);
  const std::pair<uint64_t, uint32_t> counts[] = {{100, 999},  {600, 499}, {1099, 0},
                                                  {1100, 999}, {2099, 0},  {2100, 999}};
  for (const auto& [cycle, count] : counts) EXPECT_EQ(read(cycle, kTav), count) << cycle;
  EXPECT_EQ(read(1098, kRis), 0u);  // reads may go back: nothing latches early
  EXPECT_EQ(read(1099, kRis), kTatoris);
  write(1200, kIcr, kTatoris);
  EXPECT_EQ(read(1200, kRis), 0u);
  EXPECT_EQ(read(2099, kRis), kTatoris);
  EXPECT_EQ(read(2099, kTar), 0u);
  EXPECT_EQ(read(2099, kTbr), 0u);  // the upper half of the 32-bit count
  EXPECT_EQ(read(2100, kTbr), 0u);
}

TEST_F(TimerTest, OneShotStopsAndClearsItsEnable) {
  write(0, kTamr, kOneShot);
  write(0, kTailr, 49);
  write(0, kCtl, kTaen);
  EXPECT_EQ(read(48, kCtl) & kTaen, kTaen);
  EXPECT_EQ(read(49, kCtl) & kTaen, 0u);
  EXPECT_EQ(read(49, kRis), kTatoris);
  EXPECT_EQ(read(50, kTav), 49u);  // reloaded, and stopped
  EXPECT_EQ(read(5000, kTav), 49u);
  EXPECT_EQ(read(5000, kRis), kTatoris);  // one time-out only
  write(5000, kIcr, kTatoris);
  EXPECT_EQ(read(100000, kRis), 0u);
  EXPECT_EQ(timer.loadSteadyUntil(kTav), Device::kForever);
  // Enabled again, it counts again.
  write(6000, kCtl, kTaen);
  EXPECT_EQ(read(6049, kRis), kTatoris);
}

TEST_F(TimerTest, TheSplitCountRunsItsPrescaler) {
  write(0, kCfg, 4);  // two 16-bit timers
  write(0, kTamr, kPeriodic);
  write(0, kTailr, 9);
  write(0, kTapr, 3);  // 4 cycles a step: a period of 40
  write(0, kCtl, kTaen);
  EXPECT_EQ(read(0, kTar), (3u << 16) | 9u);
  EXPECT_EQ(read(1, kTar), (2u << 16) | 9u);
  EXPECT_EQ(read(4, kTar), (3u << 16) | 8u);
  EXPECT_EQ(read(4, kTapv), 3u);
  EXPECT_EQ(read(38, kRis), 0u);
  EXPECT_EQ(read(39, kTar), 0u);
  EXPECT_EQ(read(39, kRis), kTatoris);
  EXPECT_EQ(read(40, kTar), (3u << 16) | 9u);
  EXPECT_EQ(read(79, kTav), 0u);
  // Timer B counts on its own: up, to 4.
  write(100, kTbmr, kPeriodic | kCountUp);
  write(100, kTbilr, 4);
  write(100, kCtl, kTaen | kTben);
  EXPECT_EQ(read(100, kTbv), 0u);
  EXPECT_EQ(read(103, kTbv), 3u);
  EXPECT_EQ(read(104, kRis) & kTbtoris, kTbtoris);
  EXPECT_EQ(read(105, kTbv), 0u);
}

TEST_F(TimerTest, CountingUpWithThePrescalerAsTheTopBits) {
  write(0, kCfg, 4);
  write(0, kTamr, kOneShot | kCountUp);
  write(0, kTailr, 0xFFFF);
  write(0, kTapr, 1);  // a limit of 0x1FFFF
  write(0, kCtl, kTaen);
  EXPECT_EQ(read(0x10000, kTav), 0x10000u);
  EXPECT_EQ(read(0x1FFFE, kRis), 0u);
  EXPECT_EQ(read(0x1FFFF, kRis), kTatoris);
  EXPECT_EQ(read(0x20000, kTav), 0u);
}

TEST_F(TimerTest, TheMatchInterrupt) {
  write(0, kTamr, kPeriodic | kMatchInt);
  write(0, kTailr, 999);
  write(0, kTamatchr, 500);
  write(0, kCtl, kTaen);
  EXPECT_EQ(read(498, kRis), 0u);
  EXPECT_EQ(read(499, kRis), kTamris);
  write(600, kIcr, kTamris);
  EXPECT_EQ(read(1499, kRis), kTatoris | kTamris);  // the time-out at 999, the match again
}

TEST_F(TimerTest, TheLineFollowsTheMaskedStatusAtTheEventsTime) {
  write(0, kTamr, kPeriodic);
  write(0, kTailr, 15999);  // 1 ms at 16 MHz
  write(0, kImr, kTatoris);
  write(0, kCtl, kTaen);
  ctx.at(20000);
  ASSERT_EQ(lines[0].size(), 1u);
  EXPECT_EQ(lines[0][0], (std::pair<uint64_t, bool>{999937u, true}));  // cycle 15999
  EXPECT_EQ(read(20000, kMis), kTatoris);
  write(20000, kIcr, kTatoris);
  ctx.at(40000);
  ASSERT_EQ(lines[0].size(), 3u);
  EXPECT_EQ(lines[0][1].second, false);
  EXPECT_EQ(lines[0][2], (std::pair<uint64_t, bool>{1999937u, true}));  // cycle 31999
  EXPECT_TRUE(lines[1].empty());
  // The skipper: the count changes every cycle, the status until the next event.
  EXPECT_EQ(timer.loadSteadyUntil(kTav), 0u);
  write(40000, kIcr, kTatoris);
  EXPECT_EQ(timer.loadSteadyUntil(kRis), 2999937u);
  EXPECT_EQ(timer.loadSteadyUntil(kTailr), Device::kForever);
  // A software reset of the block drops the line.
  timer.reset();
  EXPECT_EQ(lines[0].back().second, false);
}

TEST_F(TimerTest, AStoredValueIsCountedOnFrom) {
  write(0, kTamr, kPeriodic);
  write(0, kTailr, 999);
  write(0, kCtl, kTaen);
  write(100, kTav, 10);
  EXPECT_EQ(read(105, kTav), 5u);
  EXPECT_EQ(read(110, kRis), kTatoris);
  EXPECT_EQ(read(111, kTav), 999u);
}

TEST_F(TimerTest, ANewIntervalLoadsAtOnceOrAtTheTimeOut) {
  write(0, kTamr, kPeriodic);
  write(0, kTailr, 999);
  write(0, kCtl, kTaen);
  write(100, kTailr, 49);  // TAILD clear: at once
  EXPECT_EQ(read(110, kTav), 39u);
  EXPECT_EQ(read(149, kRis), kTatoris);
  write(200, kTamr, kPeriodic | kIld);
  write(200, kTailr, 9);  // TAILD set: from the next time-out
  const uint32_t now = read(200, kTav);
  EXPECT_EQ(read(200 + now, kTav), 0u);
  EXPECT_EQ(read(201 + now, kTav), 9u);
}

TEST_F(TimerTest, InTheThirtyTwoBitModeTimerAHoldsBothHalves) {
  write(0, kTailr, 0x00012345);
  EXPECT_EQ(read(0, kTbilr), 0x0001u);
  write(0, kTbilr, 7);  // ignored, as on the chip
  EXPECT_EQ(read(0, kTailr), 0x00012345u);
  ASSERT_EQ(ctx.warnings.size(), 1u);
  EXPECT_THAT(ctx.warnings[0], HasSubstr("timer 0 store to GPTMTBILR ignored: in the 32-bit mode "
                                         "(GPTMCFG 0) GPTMTAILR holds all 32 bits"));
  write(0, kCfg, 4);  // split: the halves are timer A's and timer B's own
  EXPECT_EQ(read(0, kTailr), 0x2345u);
  write(0, kTbilr, 7);
  EXPECT_EQ(read(0, kTbilr), 7u);
  EXPECT_EQ(ctx.warnings.size(), 1u);
}

TEST_F(TimerTest, SixtyFourBitsOnAWideTimer) {
  GpTimer wide{GpTimer::Config{0, true}, ctx, GpTimer::Wiring{}};
  ModelContext::write(wide, kTamr, kOneShot);
  ModelContext::write(wide, kTailr, 0);
  ModelContext::write(wide, kTbilr, 1);  // 0x100000000
  ModelContext::write(wide, kCtl, kTaen);
  EXPECT_EQ(ModelContext::read(wide, kTav), 0u);
  EXPECT_EQ(ModelContext::read(wide, kTbv), 1u);
  ctx.at(1);
  EXPECT_EQ(ModelContext::read(wide, kTav), 0xFFFFFFFFu);
  EXPECT_EQ(ModelContext::read(wide, kTbv), 0u);
  ctx.at(0x100000000ull);
  EXPECT_EQ(ModelContext::read(wide, kRis), kTatoris);
  EXPECT_EQ(ModelContext::read(wide, 0xFC0), 1u);  // GPTMPP: 32/64-bit
}

TEST_F(TimerTest, ModesThatAreNotModelledAreReported) {
  write(0, kTamr, 3);  // capture
  ASSERT_EQ(ctx.warnings.size(), 1u);
  EXPECT_THAT(ctx.warnings[0], HasSubstr("timer 0 GPTMTAMR selects capture mode, which is not "
                                         "modelled"));
  write(0, kCtl, kTaen);
  ASSERT_EQ(ctx.warnings.size(), 2u);
  EXPECT_THAT(ctx.warnings[1],
              HasSubstr("timer 0 timer A is enabled in capture mode, which is not modelled: it "
                        "does not count"));
  EXPECT_EQ(read(100, kTav), 0xFFFFFFFFu);
  write(0, kCfg, 1);
  EXPECT_THAT(ctx.warnings.back(), HasSubstr("GPTMCFG selects the real-time clock mode"));
  write(0, kTbmr, 0x0A);  // PWM
  EXPECT_THAT(ctx.warnings.back(), HasSubstr("sets GPTMTBMR.TBAMS, which is not modelled"));
  write(0, kCtl, 1u << 5);  // TAOTE
  EXPECT_THAT(ctx.warnings.back(), HasSubstr("sets GPTMCTL.TAOTE, which is not modelled"));
  write(0, kRis, 0);
  EXPECT_THAT(ctx.warnings.back(), HasSubstr("store to the read-only GPTMRIS ignored"));
  EXPECT_TRUE(ctx.faults.empty());
}

// The timers' clock gates, ready bits and software resets in system control.
TEST(TimerGates, ReadyThreeClocksAfterTheGateAndResetLines) {
  ModelContext ctx;
  SysCtl sysctl(ctx);
  std::vector<std::pair<SysCtl::Family, unsigned>> resets;
  sysctl.onBlockReset([&](SysCtl::Family f, unsigned n) { resets.push_back({f, n}); });
  ctx.at(10);
  ModelContext::write(sysctl, 0x104, 1u << 17);  // RCGC1: the legacy gate of timer 1
  EXPECT_TRUE(sysctl.clocked(SysCtl::Family::Timer, 1));
  EXPECT_EQ(ModelContext::read(sysctl, 0x604), 1u << 1);  // RCGCTIMER shares it
  ctx.at(13);
  EXPECT_EQ(ModelContext::read(sysctl, 0xA04), 0u);  // PRTIMER: 2 clocks so far
  EXPECT_EQ(sysctl.loadSteadyUntil(0xA04), 0u);
  ctx.at(14);
  EXPECT_EQ(ModelContext::read(sysctl, 0xA04), 1u << 1);
  ModelContext::write(sysctl, 0x65C, 1u << 5);  // RCGCWTIMER: wide timer 5
  ctx.at(18);
  EXPECT_EQ(ModelContext::read(sysctl, 0xA5C), 1u << 5);  // PRWTIMER
  ModelContext::write(sysctl, 0x55C, 1u << 5);            // SRWTIMER: held in reset
  EXPECT_FALSE(sysctl.ready(SysCtl::Family::WideTimer, 5));
  ModelContext::write(sysctl, 0x55C, 0);
  ModelContext::write(sysctl, 0x504, 1u << 2);  // SRTIMER
  EXPECT_THAT(resets, ElementsAre(std::pair{SysCtl::Family::WideTimer, 5u},
                                  std::pair{SysCtl::Family::WideTimer, 5u},
                                  std::pair{SysCtl::Family::Timer, 2u}));
  EXPECT_EQ(ModelContext::read(sysctl, 0x304), 0x3Fu);  // PPTIMER
  EXPECT_EQ(ModelContext::read(sysctl, 0x35C), 0x3Fu);  // PPWTIMER
  EXPECT_TRUE(ctx.warnings.empty());
}

}  // namespace
}  // namespace huectl::sim::test
