// System control (0x400FE000): device identification, the clock tree (RCC,
// RCC2), the run-mode clock gates (legacy RCGC0-2 and RCGCxxx, which share
// their storage as on the chip), software resets and the peripheral-ready
// registers.
#pragma once

#include <functional>

#include "devices/device.h"

namespace huectl::sim {

class SysCtl final : public Device {
 public:
  static constexpr uint32_t kBase = 0x400FE000;

  explicit SysCtl(DeviceHost& host);

  bool read(uint32_t offset, uint32_t* value) override;
  bool write(uint32_t offset, uint32_t value, uint32_t mask) override;
  std::optional<uint32_t> peek(uint32_t offset) const override;
  std::string registerName(uint32_t offset) const override;
  void reset() override;

  // The system clock that RCC/RCC2 select, in Hz (0: the clock is stopped).
  uint32_t systemClockHz() const;
  // Why systemClockHz() is 0, or a remark about an unusual configuration.
  std::string clockRemark() const;

  bool gpioClocked(unsigned port) const { return (rcgc_gpio_ >> port) & 1u; }
  bool uartClocked(unsigned n) const { return (rcgc_uart_ >> n) & 1u; }
  // GPIOHBCTL: port n is reached through its AHB aperture.
  bool gpioOnAhb(unsigned port) const { return (regs_.get(0x06C) >> port) & 1u; }
  // Software reset held (SRGPIO / SRUART).
  bool gpioInReset(unsigned port) const { return (regs_.get(0x508) >> port) & 1u; }
  bool uartInReset(unsigned n) const { return (regs_.get(0x518) >> n) & 1u; }

  // Called when a software-reset bit is released: the block returns to its reset state.
  void setResetHandlers(std::function<void(unsigned)> gpio_reset,
                        std::function<void(unsigned)> uart_reset) {
    gpio_reset_ = std::move(gpio_reset);
    uart_reset_ = std::move(uart_reset);
  }

 private:
  RegisterBank regs_;
  uint32_t rcgc_gpio_ = 0;  // RCGCGPIO bits 0-5 = RCGC2 bits 0-5
  uint32_t rcgc_uart_ = 0;  // RCGCUART bits 0-7; RCGC1 bits 0-2 are UART0-2
  std::function<void(unsigned)> gpio_reset_;
  std::function<void(unsigned)> uart_reset_;

  uint32_t compose(uint32_t offset) const;
};

}  // namespace huectl::sim
