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
  uint64_t loadSteadyUntil(uint32_t) const override { return kForever; }

  // The system clock that RCC/RCC2 select, in Hz (0: the clock is stopped).
  uint32_t systemClockHz() const;
  // Why systemClockHz() is 0, or a remark about an unusual configuration.
  std::string clockRemark() const;

  // Run-mode clock gates and software resets of the peripheral families.
  enum class Family { Gpio, Uart };
  bool clocked(Family family, unsigned n) const;
  bool inReset(Family family, unsigned n) const;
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
  uint32_t rcgc_gpio_ = 0;  // RCGCGPIO bits 0-5 = RCGC2 bits 0-5
  uint32_t rcgc_uart_ = 0;  // RCGCUART bits 0-7; RCGC1 bits 0-2 are UART0-2
  std::function<void()> clock_listener_;
  std::function<void(Family, unsigned)> reset_listener_;

  bool pllOn() const;
};

}  // namespace huectl::sim
