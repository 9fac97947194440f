// System control (0x400FE000): device identification, the clock tree (RCC,
// RCC2), the run-mode clock gates (legacy RCGC0-2 and RCGCxxx, which share
// their storage as on the chip), software resets and the peripheral-ready
// registers.
#pragma once

#include <functional>

#include "core/device.h"

namespace huectl::sim {

class SysCtl final : public Device {
 public:
  explicit SysCtl(DeviceContext& context);

  void reset() override;
  // No load has a side effect; the registers change only by stores.
  // The oscillator's start-up and the PLL's lock change RIS, MISC and
  // PLLSTAT with time; PRGPIO and PRUART change within cycles of a gate store.
  uint64_t loadSteadyUntil(uint32_t offset) const override;

  // The system clock that RCC/RCC2 select, in Hz (0: the clock is stopped).
  uint32_t systemClockHz() const;
  // Why systemClockHz() is 0, or a remark about an unusual configuration.
  std::string clockRemark() const;

  // Run-mode clock gates and software resets of the peripheral families:
  // GPIO ports, UARTs, 16/32-bit timers and 32/64-bit wide timers.
  enum class Family { Gpio, Uart, Timer, WideTimer };
  static constexpr unsigned kFamilies = 4;
  bool clocked(Family family, unsigned n) const;
  bool inReset(Family family, unsigned n) const;
  // Clocked, out of reset and past the settling time after its gate opened:
  // the block may be accessed (PRGPIO, PRUART, PRTIMER, PRWTIMER read 1).
  bool ready(Family family, unsigned n) const;
  // While clocked but not ready: the cycles since the gate opened (for the
  // report); the data sheet asks for kGateSettleCycles.
  uint64_t cyclesSinceGate(Family family, unsigned n) const;
  static constexpr unsigned kGateSettleCycles = 3;
  // GPIOHBCTL: port n is reached through its AHB aperture.
  bool gpioOnAhb(unsigned port) const;

  // Called after a store that changed systemClockHz().
  void onClockChange(std::function<void()> listener) { clock_listener_ = std::move(listener); }
  // Called when a software-reset bit of a block is set or released: the
  // block returns to its reset state.
  void onBlockReset(std::function<void(Family, unsigned)> listener) {
    reset_listener_ = std::move(listener);
  }

 protected:
  uint32_t value(uint32_t offset) const override;
  bool store(uint32_t offset, uint32_t value, uint32_t mask) override;

 private:
  // The gates of each family: RCGCGPIO bits 0-5 = RCGC2 bits 0-5; RCGCUART
  // bits 0-7, of which RCGC1 bits 0-2 are UART0-2; RCGCTIMER bits 0-5, of
  // which RCGC1 bits 16-19 are timers 0-3; RCGCWTIMER bits 0-5.
  uint32_t rcgc_[kFamilies] = {};
  // Gates that opened less than kGateSettleCycles ago (bit n of each family),
  // cleared by the first look that finds them settled; the cycle each opened.
  mutable uint32_t settling_[kFamilies] = {};
  uint64_t opened_at_[kFamilies][8] = {};
  // The main oscillator: started when RCC.MOSCDIS is cleared, running after
  // its start-up time; RIS.MOSCPUPRIS latched until written 1 to in MISC.
  bool mosc_on_ = false;
  uint64_t mosc_ready_ns_ = 0;
  bool mosc_ris_cleared_ = false;
  // The PLL: locked kPllLock after it powers up or its crystal changes;
  // RIS.PLLLRIS latched the same way.
  uint64_t pll_lock_ns_ = 0;
  bool pll_ris_cleared_ = false;
  uint64_t pll_generation_ = 0;  // a newer lock cancels the clock check of an older one
  std::function<void()> clock_listener_;
  std::function<void(Family, unsigned)> reset_listener_;

  bool pllOn() const;
  bool pllLocked() const;
  bool moscReady() const;
  // The clock as RCC/RCC2 ask for it, with the PLL in use only once locked.
  uint32_t clockHz(bool pll_usable) const;
  void gatesChanged(Family family, uint32_t before, uint32_t after);
  void oscillatorsChanged(uint32_t rcc_before, uint32_t rcc2_before);
};

}  // namespace huectl::sim
