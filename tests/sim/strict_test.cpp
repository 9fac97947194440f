// The strict rules, each broken by a small image built in the test tree.
#include <gmock/gmock.h>

#include <vector>

#include "devices/serial_line.h"
#include "rig.h"

namespace huectl::sim::test {
namespace {

class Strict : public ::testing::Test {
 protected:
  static std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
  }
};

using ::testing::HasSubstr;

TEST_F(Strict, SkippedUnlockLeavesPf0LockedAndSaysSo) {
  Rig r(testImage("no_unlock"));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.run(2 * kMs));  // the chip silently keeps PF0: the run goes on
  const std::string warnings = r.texts(Event::Kind::Warning);
  EXPECT_THAT(warnings, HasSubstr("GPIODEN bit 0 not changed: PF0 (SW2) is locked"));
  EXPECT_THAT(warnings, HasSubstr("GPIOPUR bit 0 not changed: PF0 (SW2) is locked"));
  EXPECT_THAT(warnings, HasSubstr("PF0 (SW2) read while its digital function is off"));
  EXPECT_THAT(warnings, HasSubstr("pc 0x"));
  Board& b = r.board();
  EXPECT_EQ(b.peekRegister(0x4002551C), 0x1Eu);  // DEN without PF0
  EXPECT_EQ(b.peekRegister(0x40025510), 0x10u);  // PUR without PF0
  EXPECT_EQ(b.peekRegister(0x40025524), 0xFEu);  // CR unchanged
  // PF0 reads 0, as if SW2 were held for ever; PF4 reads its pull-up.
  EXPECT_EQ(b.peekRegister(0x400253FC) & 0x11u, 0x10u);
  // Reported once, not at every poll.
  size_t den_reports = 0;
  for (const Event& e : r.events(Event::Kind::Warning))
    den_reports += e.text.find("digital function is off") != std::string::npos;
  EXPECT_EQ(den_reports, 1u);
}

// Images whose first offence stops the run: what the report must say, and
// whether it names the instruction at the label fault_here.
struct Stop {
  const char* image;
  std::vector<std::string> says;
  bool names_pc;
};

void PrintTo(const Stop& s, std::ostream* os) { *os << s.image; }

class StrictStop : public Strict, public ::testing::WithParamInterface<Stop> {};

TEST_P(StrictStop, StopsWithTheReason) {
  const Stop& c = GetParam();
  Rig r(testImage(c.image));
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.run(1 * kMs));
  Board& b = r.board();
  EXPECT_TRUE(b.stopped());
  for (const std::string& s : c.says) EXPECT_THAT(b.stopReason(), HasSubstr(s));
  if (c.names_pc) {
    const auto at = b.symbolAddress("fault_here");
    ASSERT_TRUE(at);
    EXPECT_THAT(b.stopReason(), HasSubstr("pc " + hex(*at & ~1u)));
  }
  const auto faults = r.events(Event::Kind::Fault);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].text, b.stopReason());
  EXPECT_EQ(b.stopReason().find('\n'), std::string::npos);  // one line
  EXPECT_FALSE(b.runFor(1 * kMs));                          // and it stays stopped
}

INSTANTIATE_TEST_SUITE_P(
    Images, StrictStop,
    ::testing::Values(
        Stop{"uart_before_clock",
             {"bus fault", "UART0 UARTCTL (0x4000c030)", "UART0 clock is off"},
             true},
        Stop{"flash_write", {"bus fault", "store to flash at 0x00001000"}, true},
        Stop{"unmapped", {"bus fault", "load from 0x30000000"}, true},
        Stop{"unmodelled", {"unmodelled register SSI0 (0x40008000)", "strict"}, true},
        Stop{"unmodelled_scs", {"unmodelled register MPU register 0xe000ed90", "strict"}, true},
        Stop{"fpu_off", {"NOCP", "CPACR (0x00000000)"}, false},
        Stop{"hang", {"hangs", "endless loop"}, true},
        Stop{"bad_reset_vector", {"INVSTATE", "bit 0 clear"}, false}, Stop{"svc", {"SVC"}, true},
        Stop{"invstate", {"INVSTATE", "a branch to 0x00000100"}, false},
        Stop{"wfi", {"WFI", "sleeps forever"}, true},
        Stop{"gate_early",
             {"bus fault", "GPIO port F GPIODIR (0x40025400)",
              "clock has run 2 of the 3 system clocks", "PRGPIO bit 5"},
             true},
        Stop{"base_reuse", {"bus fault", "UART0 UARTCTL (0x4000c030)"}, true},
        Stop{"timer_before_clock",
             {"bus fault", "timer 0 GPTMCFG (0x40030000)",
              "the timer 0 clock is off (RCGCTIMER bit 0 = RCGC1 bit 16 = 0)"},
             true},
        Stop{"fpu_no_isb", {"CPACR", "0x00f00000", "ISB"}, true},
        Stop{"ahb_gate", {"bus fault", "AHB aperture (GPIOHBCTL bit 5 = 1)"}, true}),
    [](const ::testing::TestParamInfo<Stop>& info) { return std::string(info.param.image); });

TEST_F(Strict, ReleasedButtonWithoutPullUpFloats) {
  Rig r(testImage("floating"));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.run(2 * kMs));
  // The poll reads every pin: PF4 floats, PF0 is not even digital. Each is
  // reported once, not at every poll.
  const std::string warnings = r.texts(Event::Kind::Warning);
  EXPECT_EQ(r.events(Event::Kind::Warning).size(), 2u) << warnings;
  EXPECT_THAT(warnings, HasSubstr("PF4 (SW1) floats"));
  EXPECT_THAT(warnings, HasSubstr("PF0 (SW2) read while its digital function is off"));
  EXPECT_EQ(r.board().peekRegister(0x400253FC) & 0x10u, 0u);  // reads 0
  r.board().setButton(Button::Sw1, true);                     // pressed: a real 0
  EXPECT_TRUE(r.run(1 * kMs));
  r.board().setButton(Button::Sw1, false);
  EXPECT_TRUE(r.run(1 * kMs));
  EXPECT_EQ(r.events(Event::Kind::Warning).size(), 2u);
}

TEST_F(Strict, DataAddressMaskSelectsThePins) {
  Rig r(testImage("masked_data"));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.run(1 * kMs)) << r.board().stopReason();
  const auto leds = r.events(Event::Kind::Led);
  ASSERT_EQ(leds.size(), 2u);
  EXPECT_EQ(leds[0].value, 0x0Eu);
  EXPECT_EQ(leds[0].text, "white");
  EXPECT_EQ(leds[1].value, 0x0Au);
  EXPECT_EQ(leds[1].text, "yellow");
  EXPECT_EQ(r.board().ledValue(), 0x0Au);
  EXPECT_EQ(r.board().readRegister(Reg::R2), 0x08u);
}

// A rate far off the host's garbles the bytes both ways, as on a real line:
// each end reads the other's frames at its own rate. Reported once a way.
TEST_F(Strict, WrongDivisorGarblesBytesBothWays) {
  Rig r(testImage("wrong_divisor"));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.run(2 * kMs));
  r.type("hi");
  ASSERT_TRUE(r.run(3 * kMs));
  // The board sends 'A' at 9600 baud: the host at 115200 reads zeros, each a
  // framing error, one per low stretch of the slow frame.
  std::vector<uint32_t> host_read;
  for (const Event& e : r.events(Event::Kind::UartTx)) host_read.push_back(e.value);
  EXPECT_EQ(host_read, (std::vector<uint32_t>{0x00, 0x00, 0x00}));
  // "hi" at 115200 passes within one of the board's slow bits: no start bit
  // lasts to its middle, so nothing is read.
  EXPECT_TRUE(r.events(Event::Kind::UartRx).empty());
  EXPECT_EQ(sampleFrame('h', 115200, 9600).size(), 0u);
  const std::string warnings = r.texts(Event::Kind::Warning);
  EXPECT_THAT(warnings, HasSubstr("rate mismatch: UART0 runs at 9600 baud"));
  EXPECT_THAT(warnings, HasSubstr("IBRD 104, FBRD 11"));
  EXPECT_THAT(warnings, HasSubstr("the host at 115200"));
  EXPECT_THAT(warnings, HasSubstr("the host reads garbled bytes"));
  EXPECT_THAT(warnings, HasSubstr("it reads garbled bytes and framing errors"));
  EXPECT_EQ(r.board().stats().bytes_dropped, 2u);  // "hi": nothing read
}

TEST_F(Strict, RightDivisorPassesBytesBothWays) {
  Rig r(testImage("good_divisor"));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.run(1 * kMs));
  EXPECT_EQ(r.take(), "A");
  r.type("echo");
  ASSERT_TRUE(r.run(2 * kMs));
  EXPECT_EQ(r.take(), "echo");
  EXPECT_TRUE(r.events(Event::Kind::Warning).empty()) << r.texts(Event::Kind::Warning);
  // Ten bit times a byte at the board's rate (115108 baud).
  const auto tx = r.events(Event::Kind::UartTx);
  ASSERT_EQ(tx.size(), 5u);
  const auto rx = r.events(Event::Kind::UartRx);
  ASSERT_EQ(rx.size(), 4u);
  EXPECT_EQ(rx[1].time_ns - rx[0].time_ns, 86806u);  // the host's line rate
}

TEST_F(Strict, ReceiveOverrunLosesBytesAndFlagsIt) {
  Rig r(testImage("overrun"));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.run(1 * kMs));
  r.board().sendByte('a', kRxFraming);  // the host sends a byte with a framing error
  for (int i = 1; i < 20; ++i) r.board().sendByte(static_cast<uint8_t>('a' + i));
  ASSERT_TRUE(r.run(3 * kMs));
  EXPECT_EQ(r.events(Event::Kind::UartRx).size(), 16u);
  const auto lost = r.events(Event::Kind::Overrun);
  ASSERT_EQ(lost.size(), 4u);
  EXPECT_EQ(lost[0].value, static_cast<uint32_t>('a' + 16));
  Board& b = r.board();
  EXPECT_EQ(b.stats().rx_overruns, 4u);
  EXPECT_EQ(b.stats().bytes_rx, 16u);
  EXPECT_NE(b.peekRegister(0x4000C018) & (1u << 6), 0u);  // FR.RXFF
  EXPECT_NE(b.peekRegister(0x4000C004) & (1u << 3), 0u);  // RSR.OE
  // Oldest byte first, its error flags in bits 8-11 of DR.
  EXPECT_EQ(b.peekRegister(0x4000C000), static_cast<uint32_t>('a') | kRxFraming);
  EXPECT_EQ(b.bytesToBoard(), 0u);
}

TEST_F(Strict, UnmodelledRegisterIsAWarningWhenNotStrict) {
  Board::Options options;
  options.strict = false;
  Rig r(testImage("unmodelled"), options);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.run(1 * kMs));
  EXPECT_THAT(r.texts(Event::Kind::Warning), HasSubstr("unmodelled register SSI0"));
  EXPECT_EQ(r.board().readMemory32(0x20000000), 0x5Au);  // it went on
}

TEST_F(Strict, FloatingPointWorksOnceCpacrGrantsIt) {
  Rig r(testImage("fpu_on"));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.run(1 * kMs)) << r.board().stopReason();
  EXPECT_EQ(r.board().readRegister(Reg::R2), 6u);
}

TEST_F(Strict, BitBandAliasesReachTheirTargets) {
  Rig r(testImage("bitband"));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.run(1 * kMs)) << r.board().stopReason();
  EXPECT_EQ(r.board().peekRegister(0x400FE618) & 1u, 1u);
  EXPECT_EQ(r.board().peekRegister(0x400FE608) & 0x20u, 0x20u);
  EXPECT_EQ(r.board().peekRegister(0x40025400), 0x0Eu);
  EXPECT_EQ(r.board().readMemory32(0x20000100), 0x08u);
}

TEST_F(Strict, ClockFollowsRcc2) {
  Rig r(testImage("pll_80mhz"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.board().clockHz(), 16000000u);
  EXPECT_TRUE(r.run(1 * kMs)) << r.board().stopReason();
  EXPECT_EQ(r.board().clockHz(), 80000000u);
  // Later cycles take an 80-MHz period.
  const uint64_t c0 = r.board().stats().cycles;
  ASSERT_TRUE(r.run(1 * kMs));
  const uint64_t c1 = r.board().stats().cycles;
  EXPECT_NEAR(static_cast<double>(c1 - c0), 80000.0, 50.0);
}

}  // namespace
}  // namespace huectl::sim::test
