#include "driverlib/sysctl.h"

#include "tm4c123gh6pm.h"

using namespace tm4c;

void SysCtlPeripheralEnable(uint32_t peripheral) {
  if ((peripheral & 0xF0000000) != 0xF0000000) {
    return;  // not a peripheral identifier
  }
  const uint32_t gate = kSysCtlRcgcBase + ((peripheral >> 8) & 0xFF);
  const uint32_t instance = peripheral & 0xFF;
  if (instance > 31) {
    return;
  }
  setBits(gate, 1u << instance);
}

namespace {

// Crystal frequencies selected by RCC.XTAL, starting at field value 0x06.
constexpr uint32_t kXtalHz[] = {
    4000000,  4096000,  4915200,  5000000,  5120000,  6000000,  6144000,
    7372800,  8000000,  8192000,  10000000, 12000000, 12288000, 13560000,
    14318180, 16000000, 16384000, 18000000, 20000000, 24000000, 25000000,
};
constexpr uint32_t kXtalFirst = 0x06;

uint32_t crystalHz(uint32_t rcc) {
  const uint32_t xtal = (rcc & kRccXtalMask) >> kRccXtalShift;
  if (xtal < kXtalFirst || xtal - kXtalFirst >= sizeof(kXtalHz) / sizeof(kXtalHz[0])) {
    return 0;
  }
  return kXtalHz[xtal - kXtalFirst];
}

}  // namespace

uint32_t SysCtlClockGet() {
  const uint32_t rcc = reg(kSysCtlRcc);
  const uint32_t rcc2 = reg(kSysCtlRcc2);
  const bool useRcc2 = (rcc2 & kRcc2UseRcc2) != 0;

  // Oscillator source: 0 main oscillator, 1 PIOSC, 2 PIOSC/4, 3 LFIOSC,
  // 7 (RCC2 only) the 32.768-kHz hibernation oscillator.
  const uint32_t source = useRcc2 ? (rcc2 & kRcc2OscSrcMask) >> kRcc2OscSrcShift
                                  : (rcc & kRccOscSrcMask) >> kRccOscSrcShift;
  uint32_t clock = 0;
  switch (source) {
    case 0: clock = crystalHz(rcc); break;
    case 1: clock = kPioscHz; break;
    case 2: clock = kPioscHz / 4; break;
    case 3: clock = kLfioscHz; break;
    case 7: clock = kHibOscHz; break;
    default: return 0;
  }

  const bool bypass = useRcc2 ? (rcc2 & kRcc2Bypass) != 0 : (rcc & kRccBypass) != 0;
  if (!bypass) {
    // The PLL runs at 400 MHz and is divided by two unless DIV400 is set.
    clock = kPllHz / 2;
  }

  // The divider always applies to the PLL; with the oscillator bypassing it,
  // only when USESYSDIV asks for it.
  if ((rcc & kRccUseSysDiv) != 0 || !bypass) {
    uint32_t divisor = 0;
    if (useRcc2) {
      divisor = ((rcc2 & kRcc2SysDiv2Mask) >> kRcc2SysDiv2Shift) + 1;
      if ((rcc2 & kRcc2Div400) != 0 && !bypass) {
        clock = kPllHz;
        divisor = (((rcc2 & kRcc2SysDiv2Mask) >> kRcc2SysDiv2Shift) << 1) +
                  ((rcc2 >> kRcc2SysDiv2LsbShift) & 1) + 1;
      }
    } else {
      divisor = ((rcc & kRccSysDivMask) >> kRccSysDivShift) + 1;
    }
    clock /= divisor;
  }
  return clock;
}
