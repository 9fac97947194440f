#include "devices/sysctl.h"

#include <algorithm>

namespace huectl::sim {

namespace {

constexpr uint32_t kRis = 0x050, kImc = 0x054, kMisc = 0x058, kRcc = 0x060, kGpiohbctl = 0x06C,
                   kRcc2 = 0x070, kRcgc1 = 0x104, kRcgc2 = 0x108, kPllstat = 0x168,
                   kPllfreq1 = 0x164;

// Each family's gate, software-reset and ready registers (RCGCxxx, SRxxx, PRxxx).
struct FamilyRegisters {
  uint32_t rcgc, sr, pr;
};
constexpr FamilyRegisters kFamily[SysCtl::kFamilies] = {
    {0x608, 0x508, 0xA08},  // GPIO A-F
    {0x618, 0x518, 0xA18},  // UART0-7
    {0x604, 0x504, 0xA04},  // 16/32-bit timers 0-5
    {0x65C, 0x55C, 0xA5C},  // 32/64-bit wide timers 0-5
};
constexpr unsigned index(SysCtl::Family f) { return static_cast<unsigned>(f); }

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
constexpr Field PLLLRIS{"PLLLRIS", 6, 1}, PLLLMIS{"PLLLMIS", 6, 1}, LOCK{"LOCK", 0, 1},
    MOSCPUPRIS{"MOSCPUPRIS", 8, 1}, MOSCPUPMIS{"MOSCPUPMIS", 8, 1}, PLLFREQ1_N{"N", 0, 5};
// RCGC1 and RCGC2 hold the legacy gates of UART0-2, timers 0-3 and GPIO A-F.
constexpr Field RCGC1_UART{"UART0-2", 0, 3}, RCGC1_TIMER{"TIMER0-3", 16, 4},
    RCGC2_GPIO{"GPIOA-F", 0, 6};

// TM4C123GH6PM data sheet, System Control register map (reset values).
std::vector<RegisterDef> registers() {
  return {
      {0x000, "DID0", 0x10050103, 0},  // version 1, class TM4C123, revision
      {0x004, "DID1", 0x10A1606E, 0},  // TM4C123GH6PM, 64-pin LQFP, industrial
      {kRis, "RIS", 0x00000000, 0, {PLLLRIS, MOSCPUPRIS}},
      {kImc, "IMC", 0x00000000, 0x00000F72},
      {kMisc, "MISC", 0x00000000, 0x00000F72, {PLLLMIS, MOSCPUPMIS}},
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
      {kRcgc1, "RCGC1", 0x00000000, 0x030F5337, {RCGC1_UART, RCGC1_TIMER}},
      {kRcgc2, "RCGC2", 0x00000000, 0x0001203F, {RCGC2_GPIO}},
      {0x144, "DSLPCLKCFG", 0x07800000, 0x1F800072},
      {0x14C, "SYSPROP", 0x00001D31, 0},
      {0x150, "PIOSCCAL", 0x00000000, 0x8000017F},
      {0x154, "PIOSCSTAT", 0x00000040, 0},
      {0x160, "PLLFREQ0", 0x00000032, 0},
      {kPllfreq1, "PLLFREQ1", 0x00000001, 0, {PLLFREQ1_N}},
      {kPllstat, "PLLSTAT", 0x00000000, 0, {LOCK}},
      {0x304, "PPTIMER", 0x0000003F, 0},
      {0x308, "PPGPIO", 0x0000003F, 0},
      {0x318, "PPUART", 0x000000FF, 0},
      {0x35C, "PPWTIMER", 0x0000003F, 0},
      {0x504, "SRTIMER", 0x00000000, 0x0000003F},
      {0x508, "SRGPIO", 0x00000000, 0x0000003F},
      {0x518, "SRUART", 0x00000000, 0x000000FF},
      {0x55C, "SRWTIMER", 0x00000000, 0x0000003F},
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
      {0xA04, "PRTIMER", 0x00000000, 0},
      {0xA08, "PRGPIO", 0x00000000, 0},
      {0xA18, "PRUART", 0x00000000, 0},
      {0xA5C, "PRWTIMER", 0x00000000, 0},
  };
}

constexpr uint32_t kPioscHz = 16000000;

// TM4C123GH6PM data sheet, Electrical Characteristics, main oscillator:
// a crystal's start-up time, 18 ms at most. RIS.MOSCPUPRIS (System Control,
// Raw Interrupt Status, offset 0x050, bit 8) reports when it has passed.
constexpr uint64_t kMoscStartNs = 18000000;
// The PLL's lock time TREADY (Electrical Characteristics, PLL): 512 x (N+1)
// periods of its reference (the crystal or PIOSC) after it powers up or its
// crystal setting changes (System Control, "PLL Operation"); until then the
// hardware keeps the PLL from driving the system clock, and RIS.PLLLRIS
// (bit 6) and PLLSTAT.LOCK stay clear.
constexpr uint64_t kPllLockRefClocks = 512;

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
  for (unsigned f = 0; f < kFamilies; ++f) rcgc_[f] = settling_[f] = 0;
  mosc_on_ = false;
  mosc_ris_cleared_ = pll_ris_cleared_ = false;
  pll_lock_ns_ = 0;
  ++pll_generation_;
}

// TM4C123GH6PM data sheet, System Control, "System Control" (SPMS376E
// p. 227): after a module's clock is enabled in an RCGC register, 3 system
// clocks must pass before its registers are accessed; PRGPIO (offset 0xA08,
// p. 406), PRUART (0xA18, p. 410), PRTIMER (0xA04) and PRWTIMER (0xA5C) read
// 1 once the module is ready. The gate store's data phase is its one cycle,
// so the count starts with the instruction after it.
void SysCtl::gatesChanged(Family family, uint32_t before, uint32_t after) {
  const unsigned f = index(family);
  const uint32_t opened = after & ~before;
  settling_[f] = (settling_[f] & after) | opened;
  if (opened == 0) return;
  const uint64_t at = context().accessCycle() + 1;
  for (unsigned n = 0; n < 8; ++n) {
    if ((opened >> n) & 1u) opened_at_[f][n] = at;
  }
}

bool SysCtl::ready(Family family, unsigned n) const {
  if (!clocked(family, n) || inReset(family, n)) return false;
  const unsigned f = index(family);
  if (((settling_[f] >> n) & 1u) == 0) return true;
  if (context().accessCycle() < opened_at_[f][n] + kGateSettleCycles) return false;
  settling_[f] &= ~(1u << n);
  return true;
}

uint64_t SysCtl::cyclesSinceGate(Family family, unsigned n) const {
  const unsigned f = index(family);
  const uint64_t now = context().accessCycle();
  return now > opened_at_[f][n] ? now - opened_at_[f][n] : 0;
}

uint64_t SysCtl::loadSteadyUntil(uint32_t offset) const {
  switch (offset) {
    case kRis:
    case kMisc:
    case kPllstat: {
      const uint64_t now = context().nowNs();
      uint64_t until = kForever;
      if (mosc_on_ && mosc_ready_ns_ > now) until = std::min(until, mosc_ready_ns_);
      if (pllOn() && pll_lock_ns_ > now) until = std::min(until, pll_lock_ns_);
      return until;
    }
    default:
      for (unsigned f = 0; f < kFamilies; ++f) {
        if (offset == kFamily[f].pr) return settling_[f] != 0 ? 0 : kForever;
      }
      return kForever;
  }
}

bool SysCtl::moscReady() const { return mosc_on_ && context().nowNs() >= mosc_ready_ns_; }

bool SysCtl::pllLocked() const { return pllOn() && context().nowNs() >= pll_lock_ns_; }

void SysCtl::oscillatorsChanged(uint32_t rcc_before, uint32_t rcc2_before) {
  const uint32_t rcc = regs().get(kRcc), rcc2v = regs().get(kRcc2);
  const uint64_t now = context().nowNs();
  if (rcc::MOSCDIS.in(rcc_before) && !rcc::MOSCDIS.in(rcc)) {
    mosc_on_ = true;
    mosc_ready_ns_ = now + kMoscStartNs;
    mosc_ris_cleared_ = false;
  } else if (rcc::MOSCDIS.in(rcc)) {
    mosc_on_ = false;
  }
  auto pll_on = [](uint32_t r, uint32_t r2) {
    return rcc2::USERCC2.in(r2) ? !rcc2::PWRDN2.in(r2) : !rcc::PWRDN.in(r);
  };
  const bool was_on = pll_on(rcc_before, rcc2_before);
  if (pllOn() && (!was_on || rcc::XTAL.get(rcc) != rcc::XTAL.get(rcc_before))) {
    const bool from_mosc =
        (rcc2::USERCC2.in(rcc2v) ? rcc2::OSCSRC2.get(rcc2v) : rcc::OSCSRC.get(rcc)) == 0;
    const uint32_t xtal = rcc::XTAL.get(rcc);
    const uint32_t ref_hz = !from_mosc ? kPioscHz
                            : (xtal >= 0x06 && xtal - 0x06 < sizeof kXtalHz / sizeof kXtalHz[0])
                                ? kXtalHz[xtal - 0x06]
                                : kPioscHz;
    const uint64_t ref_clocks = kPllLockRefClocks * (regs().get(kPllfreq1, PLLFREQ1_N) + 1);
    pll_lock_ns_ = now + (ref_clocks * 1000000000ull + ref_hz - 1) / ref_hz;
    pll_ris_cleared_ = false;
    // At the lock the PLL may take over the system clock.
    const uint64_t generation = ++pll_generation_;
    context().scheduler().schedule(pll_lock_ns_, [this, generation, before = systemClockHz()] {
      if (generation == pll_generation_ && systemClockHz() != before && clock_listener_)
        clock_listener_();
    });
  }
  const bool on_mosc =
      (rcc2::USERCC2.in(rcc2v) ? rcc2::OSCSRC2.get(rcc2v) : rcc::OSCSRC.get(rcc)) == 0;
  if (on_mosc && mosc_on_ && !moscReady()) {
    context().warnOnce("sysctl:mosc-early",
                       "the main oscillator drives the system clock (or the PLL) before its "
                       "start-up time has passed (RIS.MOSCPUPRIS = 0)" +
                           context().where());
  }
}

bool SysCtl::clocked(Family family, unsigned n) const {
  return ((rcgc_[index(family)] >> n) & 1u) != 0;
}

bool SysCtl::inReset(Family family, unsigned n) const {
  return ((regs().get(kFamily[index(family)].sr) >> n) & 1u) != 0;
}

bool SysCtl::gpioOnAhb(unsigned port) const { return ((regs().get(kGpiohbctl) >> port) & 1u) != 0; }

bool SysCtl::pllOn() const {
  return regs().isSet(kRcc2, rcc2::USERCC2) ? !regs().isSet(kRcc2, rcc2::PWRDN2)
                                            : !regs().isSet(kRcc, rcc::PWRDN);
}

// Registers whose value is made of other state.
uint32_t SysCtl::value(uint32_t offset) const {
  switch (offset) {
    case kRis:
    case kMisc: {
      const uint32_t ris = PLLLRIS.put(0, pllLocked() && !pll_ris_cleared_) |
                           MOSCPUPRIS.put(0, moscReady() && !mosc_ris_cleared_);
      return offset == kRis ? ris : ris & regs().get(kImc);
    }
    case kPllstat: return LOCK.put(0, pllLocked());
    case kRcgc1:
      return RCGC1_TIMER.put(RCGC1_UART.put(regs().get(kRcgc1), rcgc_[index(Family::Uart)]),
                             rcgc_[index(Family::Timer)]);
    case kRcgc2: return RCGC2_GPIO.put(regs().get(kRcgc2), rcgc_[index(Family::Gpio)]);
    default:
      for (unsigned f = 0; f < kFamilies; ++f) {
        if (offset == kFamily[f].rcgc) return rcgc_[f];
        if (offset == kFamily[f].pr) {
          uint32_t r = 0;
          for (unsigned n = 0; n < 8; ++n) r |= ready(static_cast<Family>(f), n) ? 1u << n : 0u;
          return r;
        }
      }
      return regs().get(offset);
  }
}

bool SysCtl::store(uint32_t offset, uint32_t value, uint32_t mask) {
  const RegisterDef& def = *regs().find(offset);
  const uint32_t old_clock = systemClockHz();
  // The gates of family f take bits (of RCGCxxx, or shifted down from a
  // legacy register).
  auto merge = [&](Family family, uint32_t bits, unsigned shift) {
    uint32_t& gates = rcgc_[index(family)];
    const uint32_t m = (mask & bits) >> shift;
    const uint32_t before = gates;
    gates = (gates & ~m) | ((value >> shift) & m);
    gatesChanged(family, before, gates);
  };
  for (unsigned f = 0; f < kFamilies; ++f) {
    const Family family = static_cast<Family>(f);
    if (offset == kFamily[f].rcgc) {
      merge(family, def.writable, 0);
      return true;
    }
    if (offset == kFamily[f].sr) {
      const uint32_t before = regs().get(offset);
      const uint32_t after = regs().store(offset, value, mask);
      const uint32_t changed = before ^ after;
      for (unsigned n = 0; n < 8; ++n) {
        if (((changed >> n) & 1u) != 0 && reset_listener_) reset_listener_(family, n);
      }
      return true;
    }
  }
  switch (offset) {
    case kRcgc1:  // the legacy UART0-2 and timer 0-3 gates
      regs().store(offset, value, mask);
      merge(Family::Uart, RCGC1_UART.mask(), RCGC1_UART.lsb);
      merge(Family::Timer, RCGC1_TIMER.mask(), RCGC1_TIMER.lsb);
      break;
    case kRcgc2:  // the legacy GPIO A-F gates are RCGCGPIO bits 0-5
      regs().store(offset, value, mask);
      merge(Family::Gpio, RCGC2_GPIO.mask(), RCGC2_GPIO.lsb);
      break;
    case kMisc:  // write 1 to clear the latched raw status
      if ((value & mask & PLLLMIS.mask()) != 0 && pllLocked()) pll_ris_cleared_ = true;
      if ((value & mask & MOSCPUPMIS.mask()) != 0 && moscReady()) mosc_ris_cleared_ = true;
      break;
    case kRcc:
    case kRcc2: {
      const uint32_t rcc_before = regs().get(kRcc), rcc2_before = regs().get(kRcc2);
      regs().store(offset, value, mask);
      oscillatorsChanged(rcc_before, rcc2_before);
      if (systemClockHz() != old_clock && clock_listener_) clock_listener_();
      break;
    }
    default: return false;
  }
  return true;
}

uint32_t SysCtl::systemClockHz() const { return clockHz(pllLocked()); }

uint32_t SysCtl::clockHz(bool pll_usable) const {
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
  const bool pwrdn = use2 ? rcc2::PWRDN2.in(rcc2v) : rcc::PWRDN.in(rcc);
  // A PLL that is powering up or relocking is kept off the system clock: the
  // oscillator runs it as if bypassed.
  const bool bypass =
      (use2 ? rcc2::BYPASS2.in(rcc2v) : rcc::BYPASS.in(rcc)) || (!pwrdn && !pll_usable);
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
