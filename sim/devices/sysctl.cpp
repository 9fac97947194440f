#include "devices/sysctl.h"

namespace huectl::sim {

namespace {

constexpr uint32_t kRis = 0x050, kImc = 0x054, kMisc = 0x058, kRcc = 0x060, kGpiohbctl = 0x06C,
                   kRcc2 = 0x070, kRcgc1 = 0x104, kRcgc2 = 0x108, kPllstat = 0x168, kSrgpio = 0x508,
                   kSruart = 0x518, kRcgcgpio = 0x608, kRcgcuart = 0x618, kPrgpio = 0xA08,
                   kPruart = 0xA18;

namespace rcc {
constexpr Field MOSCDIS{"MOSCDIS", 0, 1}, OSCSRC{"OSCSRC", 4, 2}, XTAL{"XTAL", 6, 5},
    BYPASS{"BYPASS", 11, 1}, PWRDN{"PWRDN", 13, 1}, USESYSDIV{"USESYSDIV", 22, 1},
    SYSDIV{"SYSDIV", 23, 4};
}
namespace rcc2 {
constexpr Field OSCSRC2{"OSCSRC2", 4, 3}, BYPASS2{"BYPASS2", 11, 1}, PWRDN2{"PWRDN2", 13, 1},
    SYSDIV2LSB{"SYSDIV2LSB", 22, 1}, SYSDIV2{"SYSDIV2", 23, 6}, DIV400{"DIV400", 30, 1},
    USERCC2{"USERCC2", 31, 1};
}
constexpr Field PLLLRIS{"PLLLRIS", 6, 1}, PLLLMIS{"PLLLMIS", 6, 1}, LOCK{"LOCK", 0, 1};
// RCGC1 and RCGC2 hold the legacy gates of UART0-2 and GPIO A-F.
constexpr Field RCGC1_UART{"UART0-2", 0, 3}, RCGC2_GPIO{"GPIOA-F", 0, 6};

// TM4C123GH6PM data sheet, System Control register map (reset values).
std::vector<RegisterDef> registers() {
  return {
      {0x000, "DID0", 0x10050103, 0},  // version 1, class TM4C123, revision
      {0x004, "DID1", 0x10A1606E, 0},  // TM4C123GH6PM, 64-pin LQFP, industrial
      {kRis, "RIS", 0x00000000, 0, {PLLLRIS}},
      {kImc, "IMC", 0x00000000, 0x00000F72},
      {kMisc, "MISC", 0x00000000, 0x00000F72, {PLLLMIS}},
      {kRcc,
       "RCC",
       0x078E3AD1,
       0x0FDE2FF1,
       {rcc::MOSCDIS, rcc::OSCSRC, rcc::XTAL, rcc::BYPASS, rcc::PWRDN, rcc::USESYSDIV,
        rcc::SYSDIV}},
      {kGpiohbctl, "GPIOHBCTL", 0x00007E00, 0x0000003F},
      {kRcc2,
       "RCC2",
       0x07C06810,
       0xDFC06870,
       {rcc2::OSCSRC2, rcc2::BYPASS2, rcc2::PWRDN2, rcc2::SYSDIV2LSB, rcc2::SYSDIV2, rcc2::DIV400,
        rcc2::USERCC2}},
      {0x07C, "MOSCCTL", 0x00000000, 0x0000000F},
      {0x100, "RCGC0", 0x00000040, 0x13130F48},
      {kRcgc1, "RCGC1", 0x00000000, 0x030F5337, {RCGC1_UART}},
      {kRcgc2, "RCGC2", 0x00000000, 0x0001203F, {RCGC2_GPIO}},
      {0x144, "DSLPCLKCFG", 0x07800000, 0x1F800072},
      {0x14C, "SYSPROP", 0x00001D31, 0},
      {0x150, "PIOSCCAL", 0x00000000, 0x8000017F},
      {0x154, "PIOSCSTAT", 0x00000040, 0},
      {0x160, "PLLFREQ0", 0x00000032, 0},
      {0x164, "PLLFREQ1", 0x00000001, 0},
      {kPllstat, "PLLSTAT", 0x00000000, 0, {LOCK}},
      {0x308, "PPGPIO", 0x0000003F, 0},
      {0x318, "PPUART", 0x000000FF, 0},
      {kSrgpio, "SRGPIO", 0x00000000, 0x0000003F},
      {kSruart, "SRUART", 0x00000000, 0x000000FF},
      {0x600, "RCGCWD", 0x00000000, 0x00000003},
      {0x604, "RCGCTIMER", 0x00000000, 0x0000003F},
      {kRcgcgpio, "RCGCGPIO", 0x00000000, 0x0000003F},
      {0x60C, "RCGCDMA", 0x00000000, 0x00000001},
      {0x614, "RCGCHIB", 0x00000001, 0x00000001},
      {kRcgcuart, "RCGCUART", 0x00000000, 0x000000FF},
      {0x61C, "RCGCSSI", 0x00000000, 0x0000000F},
      {0x620, "RCGCI2C", 0x00000000, 0x0000000F},
      {0x628, "RCGCUSB", 0x00000000, 0x00000001},
      {0x634, "RCGCCAN", 0x00000000, 0x00000003},
      {0x638, "RCGCADC", 0x00000000, 0x00000003},
      {0x63C, "RCGCACMP", 0x00000000, 0x00000001},
      {0x640, "RCGCPWM", 0x00000000, 0x00000003},
      {0x644, "RCGCQEI", 0x00000000, 0x00000003},
      {0x658, "RCGCEEPROM", 0x00000000, 0x00000001},
      {0x65C, "RCGCWTIMER", 0x00000000, 0x0000003F},
      {kPrgpio, "PRGPIO", 0x00000000, 0},
      {kPruart, "PRUART", 0x00000000, 0},
  };
}

constexpr uint32_t kPioscHz = 16000000;

// RCC.XTAL: crystal frequency of the main oscillator, from field value 0x06.
constexpr uint32_t kXtalHz[] = {4000000,  4096000,  4915200,  5000000,  5120000,  6000000,
                                6144000,  7372800,  8000000,  8192000,  10000000, 12000000,
                                12288000, 13560000, 14318180, 16000000, 16384000, 18000000,
                                20000000, 24000000, 25000000};

}  // namespace

SysCtl::SysCtl(DeviceContext& context) : Device("system control", 0x1000, registers(), context) {
  reset();
}

void SysCtl::reset() {
  Device::reset();
  rcgc_gpio_ = 0;
  rcgc_uart_ = 0;
}

bool SysCtl::clocked(Family family, unsigned n) const {
  return (((family == Family::Gpio ? rcgc_gpio_ : rcgc_uart_) >> n) & 1u) != 0;
}

bool SysCtl::inReset(Family family, unsigned n) const {
  return ((regs().get(family == Family::Gpio ? kSrgpio : kSruart) >> n) & 1u) != 0;
}

bool SysCtl::gpioOnAhb(unsigned port) const { return ((regs().get(kGpiohbctl) >> port) & 1u) != 0; }

bool SysCtl::pllOn() const {
  return regs().isSet(kRcc2, rcc2::USERCC2) ? !regs().isSet(kRcc2, rcc2::PWRDN2)
                                            : !regs().isSet(kRcc, rcc::PWRDN);
}

// Registers whose value is made of other state.
uint32_t SysCtl::value(uint32_t offset) const {
  switch (offset) {
    case kRis: return PLLLRIS.put(0, pllOn());  // the PLL locks at once
    case kMisc: return PLLLMIS.put(0, pllOn()) & regs().get(kImc);
    case kPllstat: return LOCK.put(0, pllOn());
    case kRcgc1: return RCGC1_UART.put(regs().get(kRcgc1), rcgc_uart_);
    case kRcgc2: return RCGC2_GPIO.put(regs().get(kRcgc2), rcgc_gpio_);
    case kRcgcgpio: return rcgc_gpio_;
    case kRcgcuart: return rcgc_uart_;
    // Ready as soon as the gate is on and the block is out of reset.
    case kPrgpio: return rcgc_gpio_ & ~regs().get(kSrgpio);
    case kPruart: return rcgc_uart_ & ~regs().get(kSruart);
    default: return regs().get(offset);
  }
}

bool SysCtl::store(uint32_t offset, uint32_t value, uint32_t mask) {
  const RegisterDef& def = *regs().find(offset);
  const uint32_t old_clock = systemClockHz();
  auto merge = [&](uint32_t& gates, uint32_t bits) {
    const uint32_t m = mask & bits;
    gates = (gates & ~m) | (value & m);
  };
  switch (offset) {
    case kRcgc1:  // the legacy UART0-2 gates are RCGCUART bits 0-2
      regs().store(offset, value, mask);
      merge(rcgc_uart_, RCGC1_UART.mask());
      break;
    case kRcgc2:  // the legacy GPIO A-F gates are RCGCGPIO bits 0-5
      regs().store(offset, value, mask);
      merge(rcgc_gpio_, RCGC2_GPIO.mask());
      break;
    case kRcgcgpio: merge(rcgc_gpio_, def.writable); break;
    case kRcgcuart: merge(rcgc_uart_, def.writable); break;
    case kMisc:  // write 1 to clear; nothing latches here
      break;
    case kSrgpio:
    case kSruart: {
      const uint32_t before = regs().get(offset);
      const uint32_t after = regs().store(offset, value, mask);
      const uint32_t changed = before ^ after;
      for (unsigned n = 0; n < 8; ++n) {
        if (((changed >> n) & 1u) != 0 && reset_listener_)
          reset_listener_(offset == kSrgpio ? Family::Gpio : Family::Uart, n);
      }
      break;
    }
    case kRcc:
    case kRcc2:
      regs().store(offset, value, mask);
      if (systemClockHz() != old_clock && clock_listener_) clock_listener_();
      break;
    default: return false;
  }
  return true;
}

uint32_t SysCtl::systemClockHz() const {
  const uint32_t rcc = regs().get(kRcc), rcc2v = regs().get(kRcc2);
  const bool use2 = rcc2::USERCC2.in(rcc2v);
  const uint32_t src = use2 ? rcc2::OSCSRC2.get(rcc2v) : rcc::OSCSRC.get(rcc);
  uint32_t osc = 0;
  switch (src) {
    case 0: {
      if (rcc::MOSCDIS.in(rcc)) return 0;  // the main oscillator is off
      const uint32_t xtal = rcc::XTAL.get(rcc);
      if (xtal < 0x06 || xtal - 0x06 >= sizeof kXtalHz / sizeof kXtalHz[0]) return 0;
      osc = kXtalHz[xtal - 0x06];
      break;
    }
    case 1: osc = kPioscHz; break;
    case 2: osc = kPioscHz / 4; break;
    case 3: osc = 30000; break;  // low-frequency internal oscillator (nominal)
    case 7: osc = 32768; break;  // hibernation oscillator
    default: return 0;
  }
  const bool bypass = use2 ? rcc2::BYPASS2.in(rcc2v) : rcc::BYPASS.in(rcc);
  const bool pwrdn = use2 ? rcc2::PWRDN2.in(rcc2v) : rcc::PWRDN.in(rcc);
  const bool div400 = use2 && rcc2::DIV400.in(rcc2v);
  uint64_t clock = osc;
  if (!bypass) {
    if (pwrdn) return 0;                     // PLL selected but powered down
    if (src > 1) return 0;                   // the PLL takes only the main oscillator or PIOSC
    clock = div400 ? 400000000 : 200000000;  // the 400-MHz PLL output, or half of it
  }
  if (rcc::USESYSDIV.in(rcc) || !bypass) {
    uint32_t div = 0;
    if (use2) {
      div = rcc2::SYSDIV2.get(rcc2v) + 1;
      if (!bypass && div400)
        div = ((rcc2::SYSDIV2.get(rcc2v) << 1) | rcc2::SYSDIV2LSB.get(rcc2v)) + 1;
    } else {
      div = rcc::SYSDIV.get(rcc) + 1;
    }
    clock /= div;
  }
  return static_cast<uint32_t>(clock);
}

std::string SysCtl::clockRemark() const {
  const uint32_t rcc = regs().get(kRcc), rcc2v = regs().get(kRcc2);
  if (systemClockHz() != 0) {
    if (systemClockHz() > 80000000) return "above the 80-MHz maximum of the TM4C123GH6PM";
    return "";
  }
  const bool use2 = rcc2::USERCC2.in(rcc2v);
  const uint32_t src = use2 ? rcc2::OSCSRC2.get(rcc2v) : rcc::OSCSRC.get(rcc);
  if (src == 0 && rcc::MOSCDIS.in(rcc))
    return "the main oscillator is selected but disabled (RCC.MOSCDIS)";
  return "RCC " + hex32(rcc) + ", RCC2 " + hex32(rcc2v) + " select no running clock";
}

}  // namespace huectl::sim
