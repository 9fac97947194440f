// The interrupts of the GPIO ports and the UART: what sets their raw status,
// what clears it, and the line to the NVIC.
#include <gmock/gmock.h>

#include <vector>

#include "devices/gpio.h"
#include "devices/uart.h"
#include "model_rig.h"

namespace huectl::sim::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr uint32_t kIs = 0x404, kIbe = 0x408, kIev = 0x40C, kIm = 0x410, kRis = 0x414, kMis = 0x418,
                   kIcr = 0x41C, kDir = 0x400, kPur = 0x510, kDen = 0x51C;
constexpr unsigned kSw1 = 4;  // PF4
constexpr uint32_t kSw1Bit = 1u << kSw1;

class GpioInterrupts : public ::testing::Test {
 protected:
  ModelContext ctx;
  Gpio port{Gpio::Config{'F', 0x1F, 0x01, 0x00, 0x00000000}, ctx};
  std::vector<bool> line;
  void SetUp() override {
    port.setInterruptLine([this](bool level) { line.push_back(level); });
    write(kPur, kSw1Bit);
    write(kDen, kSw1Bit);  // PF4 an input, pulled up: released reads 1
  }
  uint32_t read(uint32_t offset) { return ModelContext::read(port, offset); }
  void write(uint32_t offset, uint32_t v) { ModelContext::write(port, offset, v); }
  void press(bool pressed) {
    port.setExternal(kSw1, pressed ? Gpio::External::PulledToGround : Gpio::External::None);
  }
};

TEST_F(GpioInterrupts, AFallingEdgeIsLatchedUntilCleared) {
  write(kIm, kSw1Bit);  // edge (IS 0), falling (IEV 0)
  press(true);
  EXPECT_EQ(read(kRis), kSw1Bit);
  EXPECT_EQ(read(kMis), kSw1Bit);
  press(false);  // the rising edge is not sensed; the falling one stays latched
  EXPECT_EQ(read(kRis), kSw1Bit);
  write(kIcr, kSw1Bit);
  EXPECT_EQ(read(kRis), 0u);
  EXPECT_THAT(line, ElementsAre(true, false));
  write(kIev, kSw1Bit);  // rising edges now
  press(true);
  EXPECT_EQ(read(kRis), 0u);
  press(false);
  EXPECT_EQ(read(kRis), kSw1Bit);
}

TEST_F(GpioInterrupts, BothEdges) {
  write(kIbe, kSw1Bit);
  press(true);
  EXPECT_EQ(read(kRis), kSw1Bit);
  write(kIcr, kSw1Bit);
  press(false);
  EXPECT_EQ(read(kRis), kSw1Bit);
  EXPECT_EQ(read(kMis), 0u);  // masked
  EXPECT_TRUE(line.empty());
  write(kIm, kSw1Bit);  // unmasking an edge latched before asserts the line
  EXPECT_THAT(line, ElementsAre(true));
}

TEST_F(GpioInterrupts, ALevelLastsWhileThePinHoldsIt) {
  write(kIs, kSw1Bit);  // level, low (IEV 0)
  write(kIm, kSw1Bit);
  EXPECT_EQ(read(kRis), 0u);  // released: high
  press(true);
  EXPECT_EQ(read(kRis), kSw1Bit);
  write(kIcr, kSw1Bit);  // no effect on a level
  EXPECT_EQ(read(kRis), kSw1Bit);
  press(false);
  EXPECT_EQ(read(kRis), 0u);
  EXPECT_THAT(line, ElementsAre(true, false));
  write(kIev, kSw1Bit);  // high level: the released button asserts it at once
  EXPECT_EQ(read(kMis), kSw1Bit);
  EXPECT_THAT(line, ElementsAre(true, false, true));
}

TEST_F(GpioInterrupts, ADisabledPinSensesNothing) {
  write(kIbe, kSw1Bit);
  write(kDen, 0);  // the input reads 0 now: the pin went low as the logic sees it
  write(kIcr, 0xFF);
  press(true);
  press(false);
  EXPECT_EQ(read(kRis), 0u);
  // An output's own level is sensed as well.
  write(kDen, 0x02);
  write(kDir, 0x02);
  write(kIcr, 0xFF);
  port.write(0x3FC, 0x02, 0xFFFFFFFF);  // GPIODATA: PF1 high
  EXPECT_EQ(read(kRis), 0u);            // IBE covers PF4 only
  write(kIbe, 0x02);
  port.write(0x3FC, 0x00, 0xFFFFFFFF);
  EXPECT_EQ(read(kRis), 0x02u);
}

// --- UART ---------------------------------------------------------------------

// At IBRD 8, FBRD 44 and 16 MHz: a bit period of 16 x 8.6875 clocks, 8687.5 ns.
constexpr uint64_t kFrameNs = 86875;     // ten bits
constexpr uint64_t kTimeoutNs = 278000;  // 32 bits
constexpr uint64_t cyclesFor(uint64_t ns) { return ns * 16 / 1000; }

constexpr uint32_t kDr = 0x000, kIbrd = 0x024, kFbrd = 0x028, kLcrh = 0x02C, kCtl = 0x030,
                   kIfls = 0x034, kUim = 0x038, kUris = 0x03C, kUmis = 0x040, kUicr = 0x044;
constexpr uint32_t kRxi = 1u << 4, kTxi = 1u << 5, kRti = 1u << 6, kFei = 1u << 7, kOei = 1u << 10;

class UartInterrupts : public ::testing::Test {
 protected:
  ModelContext ctx;
  std::vector<std::pair<uint64_t, bool>> line;
  Uart uart{"UART0", ctx,
            Uart::Wiring{[] { return true; }, [] { return 16000000u; },
                         [](bool) { return std::string(); },
                         [this](bool level) {
                           line.push_back({ctx.nowNs(), level});
                         }},
            115200};
  void SetUp() override { configure(0x70); }
  void configure(uint32_t lcrh) {
    write(kCtl, 0);
    write(kIbrd, 8);  // 115200 baud at 16 MHz
    write(kFbrd, 44);
    write(kLcrh, lcrh);  // 8N1, FIFOs on or off
    write(kCtl, 0x301);
  }
  uint32_t read(uint32_t offset) { return ModelContext::read(uart, offset); }
  void write(uint32_t offset, uint32_t v) { ModelContext::write(uart, offset, v); }
};

// The number of bytes received that raises RXRIS, by RXIFLSEL (FIFOs on).
struct RxLevel {
  uint32_t rxiflsel;
  unsigned bytes;
};
void PrintTo(const RxLevel& l, std::ostream* os) { *os << "RXIFLSEL " << l.rxiflsel; }
class UartRxLevels : public UartInterrupts, public ::testing::WithParamInterface<RxLevel> {};

TEST_P(UartRxLevels, TheReceiveInterruptAtItsLevel) {
  write(kIfls, GetParam().rxiflsel << 3);
  for (unsigned i = 1; i <= 16; ++i) {
    uart.receive(static_cast<uint8_t>('a' + i), 0);
    EXPECT_EQ((read(kUris) & kRxi) != 0, i >= GetParam().bytes) << i << " bytes";
  }
  // Reading below the level clears it.
  unsigned reads = 0;
  for (; (read(kUris) & kRxi) != 0 && reads < 16; ++reads) read(kDr);
  EXPECT_EQ(reads, 16 - GetParam().bytes + 1);
}

INSTANTIATE_TEST_SUITE_P(Levels, UartRxLevels,
                         ::testing::Values(RxLevel{0, 2}, RxLevel{1, 4}, RxLevel{2, 8},
                                           RxLevel{3, 12}, RxLevel{4, 14}),
                         [](const ::testing::TestParamInfo<RxLevel>& info) {
                           return "RXIFLSEL" + std::to_string(info.param.rxiflsel);
                         });

TEST_F(UartInterrupts, WithoutFifosEachByteRaisesIt) {
  configure(0x60);  // 8N1, FIFOs off
  uart.receive('x', 0);
  EXPECT_EQ(read(kUris) & kRxi, kRxi);
  read(kDr);
  EXPECT_EQ(read(kUris) & kRxi, 0u);
}

TEST_F(UartInterrupts, TheTransmitInterruptAsTheFifoEmptiesThroughItsLevel) {
  write(kIfls, 0x03 << 0);  // TXIFLSEL 3: at 1/4 (4 entries)
  write(kUim, kTxi);
  for (int i = 0; i < 8; ++i) write(kDr, 'a' + i);  // one leaves for the shift register at once
  EXPECT_EQ(read(kUris) & kTxi, 0u);
  // The level is 4 once three more have left.
  ctx.at(cyclesFor(3 * kFrameNs) + 100);
  EXPECT_EQ(read(kUris) & kTxi, kTxi);
  ASSERT_EQ(line.size(), 1u);
  EXPECT_TRUE(line[0].second);
  write(kDr, 'x');  // above the level again
  EXPECT_EQ(read(kUris) & kTxi, 0u);
  EXPECT_FALSE(line.back().second);
}

TEST_F(UartInterrupts, EndOfTransmissionWaitsForTheLastStopBit) {
  write(kCtl, 0x311);  // EOT
  EXPECT_TRUE(ctx.warnings.empty());
  write(kDr, 'a');
  write(kDr, 'b');
  ctx.at(cyclesFor(kFrameNs) + 100);  // one byte out
  EXPECT_EQ(read(kUris) & kTxi, 0u);
  ctx.at(cyclesFor(2 * kFrameNs) + 100);
  EXPECT_EQ(read(kUris) & kTxi, kTxi);
}

TEST_F(UartInterrupts, TheReceiveTimeOutAfterThirtyTwoBitPeriods) {
  uart.receive('x', 0);  // at 0: one byte, below the receive level
  ctx.at(cyclesFor(kTimeoutNs - 100));
  EXPECT_EQ(read(kUris) & kRti, 0u);
  EXPECT_EQ(uart.loadSteadyUntil(kUris), kTimeoutNs);  // the skipper is told when it changes
  ctx.at(cyclesFor(kTimeoutNs + 100));
  EXPECT_EQ(read(kUris) & kRti, kRti);
  EXPECT_TRUE(line.empty());  // masked: no action, no line
  read(kDr);                  // the FIFO empties: cleared
  EXPECT_EQ(read(kUris) & kRti, 0u);
  // Unmasked, a timed action asserts the line at its time.
  write(kUim, kRti);
  const uint64_t start = ctx.cycleNs(ctx.cycle);
  uart.receive('y', 0);
  ctx.at(ctx.cycle + cyclesFor(kTimeoutNs + 100));
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0], (std::pair<uint64_t, bool>{start + kTimeoutNs, true}));
  write(kUicr, kRti);
  EXPECT_FALSE(line.back().second);
  EXPECT_EQ(read(kUris) & kRti, 0u);  // until data arrives again
}

TEST_F(UartInterrupts, ErrorsAndOverrun) {
  write(kUim, kOei);
  uart.receive('a', kRxFraming);
  EXPECT_EQ(read(kUris) & kFei, kFei);
  for (int i = 0; i < 16; ++i) uart.receive('b', 0);  // the 17th byte overruns
  EXPECT_EQ(read(kUris) & kOei, kOei);
  EXPECT_EQ(read(kUmis), kOei);
  ASSERT_EQ(line.size(), 1u);
  write(kUicr, kOei | kFei);
  EXPECT_EQ(read(kUris) & (kOei | kFei), 0u);
  EXPECT_FALSE(line.back().second);
  write(kUim, 1u << 1);  // CTSIM: UART0 has no modem-status line
  EXPECT_THAT(ctx.warnings.back(), HasSubstr("sets UARTIM.CTSIM, which is not modelled"));
  write(kIfls, 0x07);
  EXPECT_THAT(ctx.warnings.back(), HasSubstr("selects a reserved FIFO level"));
  write(0x048, 0x01);  // UARTDMACTL: named, not modelled
  EXPECT_THAT(ctx.warnings.back(), HasSubstr("sets UARTDMACTL.RXDMAE, which is not modelled"));
}

}  // namespace
}  // namespace huectl::sim::test
