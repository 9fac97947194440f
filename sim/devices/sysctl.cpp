#include "devices/sysctl.h"

namespace huectl::sim {

namespace {

// TM4C123GH6PM data sheet, System Control register map (reset values).
const std::vector<RegisterDef> kRegisters = {
    {0x000, "DID0", 0x10050103, 0},  // version 1, class TM4C123, revision
    {0x004, "DID1", 0x10A1606E, 0},  // TM4C123GH6PM, 64-pin LQFP, industrial
    {0x050, "RIS", 0x00000000, 0},
    {0x054, "IMC", 0x00000000, 0x00000F72},
    {0x058, "MISC", 0x00000000, 0x00000F72},
    {0x060, "RCC", 0x078E3AD1, 0x0FDE2FF1},
    {0x06C, "GPIOHBCTL", 0x00007E00, 0x0000003F},
    {0x070, "RCC2", 0x07C06810, 0xDFC06870},
    {0x07C, "MOSCCTL", 0x00000000, 0x0000000F},
    {0x100, "RCGC0", 0x00000040, 0x13130F48},
    {0x104, "RCGC1", 0x00000000, 0x030F5337},
    {0x108, "RCGC2", 0x00000000, 0x0001203F},
    {0x144, "DSLPCLKCFG", 0x07800000, 0x1F800072},
    {0x14C, "SYSPROP", 0x00001D31, 0},
    {0x150, "PIOSCCAL", 0x00000000, 0x8000017F},
    {0x154, "PIOSCSTAT", 0x00000040, 0},
    {0x160, "PLLFREQ0", 0x00000032, 0},
    {0x164, "PLLFREQ1", 0x00000001, 0},
    {0x168, "PLLSTAT", 0x00000000, 0},
    {0x308, "PPGPIO", 0x0000003F, 0},
    {0x318, "PPUART", 0x000000FF, 0},
    {0x508, "SRGPIO", 0x00000000, 0x0000003F},
    {0x518, "SRUART", 0x00000000, 0x000000FF},
    {0x600, "RCGCWD", 0x00000000, 0x00000003},
    {0x604, "RCGCTIMER", 0x00000000, 0x0000003F},
    {0x608, "RCGCGPIO", 0x00000000, 0x0000003F},
    {0x60C, "RCGCDMA", 0x00000000, 0x00000001},
    {0x614, "RCGCHIB", 0x00000001, 0x00000001},
    {0x618, "RCGCUART", 0x00000000, 0x000000FF},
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
    {0xA08, "PRGPIO", 0x00000000, 0},
    {0xA18, "PRUART", 0x00000000, 0},
};

constexpr uint32_t kRcc = 0x060, kRcc2 = 0x070;
constexpr uint32_t kPioscHz = 16000000;

// RCC.XTAL: crystal frequency of the main oscillator, from field value 0x06.
constexpr uint32_t kXtalHz[] = {4000000,  4096000,  4915200,  5000000,  5120000,  6000000,
                                6144000,  7372800,  8000000,  8192000,  10000000, 12000000,
                                12288000, 13560000, 14318180, 16000000, 16384000, 18000000,
                                20000000, 24000000, 25000000};

}  // namespace

SysCtl::SysCtl(DeviceHost& host)
    : Device("system control", kBase, 0x1000, host), regs_(kRegisters) {
  reset();
}

void SysCtl::reset() {
  regs_.reset();
  rcgc_gpio_ = 0;
  rcgc_uart_ = 0;
}

std::string SysCtl::registerName(uint32_t offset) const {
  const RegisterDef* s = regs_.find(offset);
  return s != nullptr ? s->name : "";
}

// Registers whose value is made of other state.
uint32_t SysCtl::compose(uint32_t offset) const {
  const uint32_t rcc = regs_.get(kRcc), rcc2 = regs_.get(kRcc2);
  const bool use2 = (rcc2 >> 31) & 1u;
  const bool pll_on = use2 ? ((rcc2 >> 13) & 1u) == 0 : ((rcc >> 13) & 1u) == 0;
  switch (offset) {
    case 0x050: return pll_on ? 0x40u : 0u;  // RIS.PLLLRIS: the PLL locks at once
    case 0x058: return (pll_on ? 0x40u : 0u) & regs_.get(0x054);  // MISC
    case 0x168: return pll_on ? 1u : 0u;                          // PLLSTAT.LOCK
    case 0x104: return (regs_.get(0x104) & ~0x7u) | (rcgc_uart_ & 0x7u);
    case 0x108: return (regs_.get(0x108) & ~0x3Fu) | (rcgc_gpio_ & 0x3Fu);
    case 0x608: return rcgc_gpio_;
    case 0x618: return rcgc_uart_;
    // Ready as soon as the gate is on and the block is out of reset.
    case 0xA08: return rcgc_gpio_ & ~regs_.get(0x508);
    case 0xA18: return rcgc_uart_ & ~regs_.get(0x518);
    default: return regs_.get(offset);
  }
}

std::optional<uint32_t> SysCtl::peek(uint32_t offset) const {
  if (!regs_.has(offset)) return std::nullopt;
  return compose(offset);
}

bool SysCtl::read(uint32_t offset, uint32_t* value) {
  if (!regs_.has(offset)) return false;
  *value = compose(offset);
  return true;
}

bool SysCtl::write(uint32_t offset, uint32_t value, uint32_t mask) {
  const RegisterDef* def = regs_.find(offset);
  if (def == nullptr) return false;
  const uint32_t old_clock = systemClockHz();
  switch (offset) {
    case 0x104: {  // RCGC1: UART0-2 gates are RCGCUART bits 0-2
      regs_.store(offset, value, mask);
      const uint32_t m = mask & 0x7u;
      rcgc_uart_ = (rcgc_uart_ & ~m) | (value & m);
      break;
    }
    case 0x108: {  // RCGC2: GPIO A-F gates are RCGCGPIO bits 0-5
      regs_.store(offset, value, mask);
      const uint32_t m = mask & 0x3Fu;
      rcgc_gpio_ = (rcgc_gpio_ & ~m) | (value & m);
      break;
    }
    case 0x608: {
      const uint32_t m = mask & def->writable;
      rcgc_gpio_ = (rcgc_gpio_ & ~m) | (value & m);
      break;
    }
    case 0x618: {
      const uint32_t m = mask & def->writable;
      rcgc_uart_ = (rcgc_uart_ & ~m) | (value & m);
      break;
    }
    case 0x058:  // MISC: write 1 to clear; nothing latches here
      break;
    case 0x508:
    case 0x518: {
      const uint32_t before = regs_.get(offset);
      const uint32_t after = regs_.store(offset, value, mask);
      const uint32_t released = before & ~after;
      const uint32_t entered = after & ~before;
      for (unsigned n = 0; n < 8; ++n) {
        if (((released | entered) >> n) & 1u) {
          if (offset == 0x508 && gpio_reset_) gpio_reset_(n);
          if (offset == 0x518 && uart_reset_) uart_reset_(n);
        }
      }
      break;
    }
    default:
      if (def->writable == 0) {
        host().warnOnce("ro:" + std::to_string(offset), std::string("store to the read-only ") +
                                                            def->name + " register ignored" +
                                                            host().where());
      }
      regs_.store(offset, value, mask);
      break;
  }
  if ((offset == kRcc || offset == kRcc2) && systemClockHz() != old_clock) host().clockChanged();
  return true;
}

uint32_t SysCtl::systemClockHz() const {
  const uint32_t rcc = regs_.get(kRcc), rcc2 = regs_.get(kRcc2);
  const bool use2 = (rcc2 >> 31) & 1u;
  const uint32_t src = use2 ? (rcc2 >> 4) & 7u : (rcc >> 4) & 3u;
  uint32_t osc = 0;
  switch (src) {
    case 0: {
      if (rcc & 1u) return 0;  // MOSCDIS: the main oscillator is off
      const uint32_t xtal = (rcc >> 6) & 0x1Fu;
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
  const bool bypass = use2 ? (rcc2 >> 11) & 1u : (rcc >> 11) & 1u;
  const bool pwrdn = use2 ? (rcc2 >> 13) & 1u : (rcc >> 13) & 1u;
  const bool usesysdiv = (rcc >> 22) & 1u;
  uint64_t clock = osc;
  if (!bypass) {
    if (pwrdn) return 0;    // PLL selected but powered down
    if (src > 1) return 0;  // the PLL takes only the main oscillator or PIOSC
    clock = 200000000;      // 400-MHz PLL output, divided by 2
    if (use2 && ((rcc2 >> 30) & 1u)) clock = 400000000;  // DIV400
  }
  if (usesysdiv || !bypass) {
    uint32_t div = 0;
    if (use2) {
      div = ((rcc2 >> 23) & 0x3Fu) + 1;
      if (!bypass && ((rcc2 >> 30) & 1u))
        div = ((((rcc2 >> 23) & 0x3Fu) << 1) | ((rcc2 >> 22) & 1u)) + 1;
    } else {
      div = ((rcc >> 23) & 0xFu) + 1;
    }
    clock /= div;
  }
  return static_cast<uint32_t>(clock);
}

std::string SysCtl::clockRemark() const {
  const uint32_t rcc = regs_.get(kRcc), rcc2 = regs_.get(kRcc2);
  if (systemClockHz() != 0) {
    if (systemClockHz() > 80000000) return "above the 80-MHz maximum of the TM4C123GH6PM";
    return "";
  }
  const bool use2 = (rcc2 >> 31) & 1u;
  const uint32_t src = use2 ? (rcc2 >> 4) & 7u : (rcc >> 4) & 3u;
  if (src == 0 && (rcc & 1u)) return "the main oscillator is selected but disabled (RCC.MOSCDIS)";
  return "RCC " + hex32(rcc) + ", RCC2 " + hex32(rcc2) + " select no running clock";
}

}  // namespace huectl::sim
