// The chip's rules that the small images prove one by one: the clock gate's
// settling time, the commit lock, the pads, the bus aperture, a port's
// software reset, the UART's divisor latch, FIFOs and flags, and the
// oscillator's start-up with the PLL's lock. Each image leaves what it saw in
// the words at kResults.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "rig.h"

namespace huectl::sim::test {
namespace {

constexpr uint32_t kResults = 0x20000100;

class Rules : public ::testing::Test {
 protected:
  static uint32_t result(Rig& r, unsigned i) { return r.board().readMemory32(kResults + 4 * i); }
};

using ::testing::HasSubstr;

TEST_F(Rules, ThreeClocksAfterTheGateTheFirstAccessIsAccepted) {
  Rig r(testImage("gate_at_limit"));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.run(1 * kMs)) << r.board().stopReason();
  EXPECT_EQ(r.board().peekRegister(0x40025400), 0x0Eu);
}

TEST_F(Rules, PeripheralReadyReadsZeroUntilTheClocksHavePassed) {
  Rig r(testImage("gate_ready"));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.run(1 * kMs)) << r.board().stopReason();
  EXPECT_EQ(r.board().readRegister(Reg::R4), 2u);  // the first poll found PRGPIO bit 5 clear
  EXPECT_EQ(r.board().peekRegister(0x40025400), 0x0Eu);
  EXPECT_EQ(r.board().peekRegister(0x400FEA08) & 0x20u, 0x20u);
}

TEST_F(Rules, OneKeyUnlocksOneCommitStore) {
  Rig r(testImage("commit"));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.run(1 * kMs)) << r.board().stopReason();
  EXPECT_EQ(result(r, 0), 0xFEu);  // refused while locked
  EXPECT_EQ(result(r, 1), 0xFFu);  // with the key: PF0 committed
  EXPECT_EQ(result(r, 2), 1u);     // and GPIOLOCK locked again by that store
  EXPECT_EQ(result(r, 3), 0xFFu);  // so the next store is refused
  EXPECT_EQ(result(r, 4), 0x11u);  // PF0's pull-up took: it stays committed
  const std::string warnings = r.texts(Event::Kind::Warning);
  size_t refused = 0;
  for (const Event& e : r.events(Event::Kind::Warning))
    refused += e.text.find("GPIOCR store of") != std::string::npos;
  EXPECT_EQ(refused, 2u) << warnings;
  EXPECT_THAT(warnings, HasSubstr("GPIOLOCK is locked"));
}

TEST_F(Rules, PadsExcludeEachOtherAndAResetRestoresThePort) {
  Rig r(testImage("gpio_pads"));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.run(1 * kMs)) << r.board().stopReason();
  const struct {
    unsigned word;
    uint32_t value;
    const char* what;
  } checks[] = {
      {0, 0x00, "GPIOPUR: PF4's pull-up cleared by its pull-down"},
      {1, 0x10, "GPIOPDR"},
      {2, 0xFD, "GPIODR2R: PF1 left for 4 mA"},
      {3, 0x00, "GPIODR4R: PF1 left for 8 mA"},
      {4, 0x02, "GPIODR8R"},
      {5, 0x00, "GPIODIR after the software reset"},
      {6, 0xFF, "GPIODR2R after the software reset"},
      {7, 0x00, "GPIOPDR after the software reset"},
  };
  for (const auto& c : checks) EXPECT_EQ(result(r, c.word), c.value) << c.what;
}

TEST_F(Rules, UartDivisorFifosAndFlags) {
  Rig r(testImage("uart_rules"));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.run(5 * kMs)) << r.board().stopReason();
  // 'x' went out at the latched 9600 baud, which the PC at 115200 reads as
  // two zero bytes (its two low stretches); IBRD/FBRD written after LCRH
  // took effect only with the next LCRH store. F was flushed with FEN.
  EXPECT_EQ(r.wire(), std::string("\0\0ABCDEGH", 9));
  EXPECT_THAT(r.texts(Event::Kind::Warning), HasSubstr("UART0 runs at 9600 baud"));
  const struct {
    unsigned word;
    uint32_t fr;
    const char* what;
  } samples[] = {
      {0, 0x18, "A on the line, B-D queued: BUSY, RXFE"},
      {1, 0x98, "the FIFO empty, D still on the line: BUSY with TXFE"},
      {2, 0x90, "the line idle: TXFE, RXFE"},
      {3, 0x18, "UARTEN cleared: E finished, F queued, BUSY"},
      {4, 0x90, "FEN cleared: F flushed"},
      {5, 0x38, "FIFOs off: G on the line, H in the one entry, TXFF"},
  };
  for (const auto& s : samples) EXPECT_EQ(result(r, s.word), s.fr) << s.what;
  // A burst is paced by the board's own divisor, 16 * (8 + 44/64) / 16 MHz
  // a bit: 86875 ns a frame, not the PC's 86806.
  const auto tx = r.events(Event::Kind::UartTx);
  ASSERT_EQ(tx.size(), 9u);
  for (size_t i = 3; i < 6; ++i) EXPECT_EQ(tx[i].time_ns - tx[i - 1].time_ns, 86875u) << i;
  // The receive side holds one byte too with the FIFOs off: the second overruns.
  r.type("yz");
  ASSERT_TRUE(r.run(1 * kMs));
  EXPECT_EQ(r.events(Event::Kind::UartRx).size(), 1u);
  EXPECT_EQ(r.events(Event::Kind::Overrun).size(), 1u);
}

TEST_F(Rules, MainOscillatorStartsThenThePllLocks) {
  Rig r(testImage("mosc_pll"));
  ASSERT_TRUE(r.ok());
  // The crystal's start-up time passes before RIS.MOSCPUPRIS sets.
  ASSERT_TRUE(r.run(17 * kMs)) << r.board().stopReason();
  EXPECT_EQ(r.board().peekRegister(0x400FE050) & 0x100u, 0u);
  EXPECT_EQ(r.board().clockHz(), 16000000u);
  ASSERT_TRUE(r.run(2 * kMs)) << r.board().stopReason();
  EXPECT_NE(r.board().peekRegister(0x400FE050) & 0x100u, 0u);
  EXPECT_EQ(result(r, 2), 1u);  // the PLL locked and drives the clock
  EXPECT_EQ(r.board().clockHz(), 80000000u);
  EXPECT_GT(result(r, 1), 1u);  // PLLLRIS was polled clear at least once
}

// A divide ends early by its operands: 2 + ceil(10 q / 32) cycles for the q
// quotient bits their leading zeros leave room for, 2 to 12.
struct DivideCase {
  bool is_signed;
  uint32_t n, m;
  uint32_t cycles;
};

uint64_t divideRun(bool is_signed, uint32_t n, uint32_t m, bool stepped = false) {
  Rig r(testImage("divide"));
  if (!r.ok()) return 0;
  r.board().writeRegister(Reg::R0, is_signed ? 1 : 0);
  r.board().writeRegister(Reg::R1, n);
  r.board().writeRegister(Reg::R2, m);
  if (stepped) {
    // Under a debugger: stopped at the divide, then stepped over it.
    r.board().setBreakpoint(*r.board().symbolAddress("divide"), true);
    r.run(1 * kMs);
    r.board().step();
  }
  r.run(1 * kMs);  // ends at the endless loop
  const uint32_t d = m == 0 ? 1 : m;
  const uint32_t want = is_signed ? static_cast<uint32_t>(int64_t{static_cast<int32_t>(n)} /
                                                          int64_t{static_cast<int32_t>(d)})
                                  : n / d;
  EXPECT_EQ(r.board().readRegister(Reg::R3), m == 0 ? 0u : want);
  return r.board().stats().cycles;
}

TEST_F(Rules, DividesCostWhatTheirOperandsMake) {
  const DivideCase cases[] = {
      {false, 0, 1, 2},                     // a zero quotient ends at once
      {false, 3, 5, 2},                     // as does a divisor above the dividend
      {false, 7, 0, 2},                     // and division by zero (0, no trap)
      {false, 5, 5, 3},                     // one quotient bit
      {false, 640000000, 115200, 7},        // the UART's divisor at 80 MHz: 14 bits
      {false, 200000000, 5, 11},            // the PLL's 200 MHz over SYSDIV2: 26 bits
      {false, 0xFFFFFFFFu, 1, 12},          // all 32 bits: the longest
      {true, 0xFFFFFFFFu, 1, 3},            // -1 / 1: by magnitude, one bit
      {true, 0xF4143E00u, 5, 11},           // -200000000 / 5
      {true, 0x80000000u, 0xFFFFFFFFu, 12}  // INT_MIN / -1: 32 bits of magnitude
  };
  for (bool is_signed : {false, true}) {
    const uint64_t base = divideRun(is_signed, 0, 1);
    for (const DivideCase& c : cases) {
      if (c.is_signed != is_signed) continue;
      EXPECT_EQ(divideRun(c.is_signed, c.n, c.m) - base, c.cycles - 2)
          << (c.is_signed ? "sdiv " : "udiv ") << c.n << " / " << c.m;
    }
  }
  // A debugger stopping at the divide and stepping over it charges it once.
  EXPECT_EQ(divideRun(false, 200000000, 5, true), divideRun(false, 200000000, 5));
}

// SysTick, timer 0A and SW1's edge interrupt as firmware sees them, polled:
// the flags set at their times, the NVIC's pending bits behind them, and the
// same results, cycles and events with the polling loops skipped as without.
TEST_F(Rules, InterruptSourcesSetTheirFlagsAndPendTheirInterrupts) {
  Board::Options exact_options;
  exact_options.exact = true;
  Rig exact(testImage("interrupt_sources"), exact_options), fast(testImage("interrupt_sources"));
  ASSERT_TRUE(exact.ok() && fast.ok());
  for (Rig* r : {&exact, &fast}) {
    r->board().setButtonAt(2 * kMs, Button::Sw1, true);
    r->board().setButtonAt(3 * kMs, Button::Sw1, false);
    r->board().setButtonAt(4 * kMs, Button::Sw1, true);
    for (uint64_t t = 500 * kUs; t <= 6 * kMs; t += 500 * kUs)
      EXPECT_TRUE(r->board().runUntil(t)) << r->board().stopReason();
  }
  for (Rig* r : {&exact, &fast}) {
    EXPECT_EQ(result(*r, 0), 3u);                     // three wraps of COUNTFLAG
    EXPECT_EQ(result(*r, 2) & (1u << 26), 1u << 26);  // ICSR.PENDSTSET
    EXPECT_EQ((result(*r, 2) >> 12) & 0x1FF, 15u);    // VECTPENDING: SysTick
    EXPECT_EQ(result(*r, 3), 4u);                     // four time-outs of timer 0A
    EXPECT_EQ(result(*r, 4), 1u << 19);               // its line pended IRQ 19
    EXPECT_EQ(result(*r, 5), 2u);                     // two presses, two falling edges
    EXPECT_EQ(r->board().peekRegister(0xE000E200) & (1u << 30), 1u << 30);  // GPIO port F
  }
  // The count just after the third wrap: the loop's load sees it exact.
  EXPECT_LT(result(exact, 1), 1000u);
  EXPECT_EQ(result(fast, 1), result(exact, 1));
  EXPECT_EQ(fast.board().stats().cycles, exact.board().stats().cycles);
  EXPECT_EQ(fast.board().stats().instructions, exact.board().stats().instructions);
  ASSERT_EQ(fast.events().size(), exact.events().size());
  for (size_t e = 0; e < exact.events().size(); ++e)
    EXPECT_EQ(fast.events()[e].time_ns, exact.events()[e].time_ns) << e;
  EXPECT_GT(fast.board().skipStats().idle_passes, 0u);  // the polls were skipped
  EXPECT_TRUE(exact.texts(Event::Kind::Warning).empty()) << exact.texts(Event::Kind::Warning);
}

}  // namespace
}  // namespace huectl::sim::test
