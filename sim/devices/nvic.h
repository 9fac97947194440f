// The nested vectored interrupt controller's registers (0xE000E100): the
// set-enable, clear-enable, set-pending, clear-pending and active-bit
// registers of IRQ 0-138 (ISER0-4, ICER0-4, ISPR0-4, ICPR0-4, IABR0-4), their
// priorities (IPR0-34, byte-accessible, 3 bits each) and the software trigger
// (STIR, at 0xE000EF00). A view of the exception state (devices/exceptions.h),
// which the peripherals' interrupt lines drive; a system reset of the NVIC
// resets that state.
#pragma once

#include "core/device.h"
#include "devices/exceptions.h"

namespace huectl::sim {

class Nvic final : public Device {
 public:
  // Offsets from the NVIC's base 0xE000E100; STIR lies 0xE00 beyond it.
  static constexpr uint32_t kBase = 0xE000E100, kRegistersSize = 0x400, kStir = 0xE00;

  Nvic(DeviceContext& context, Exceptions& exceptions);

  void reset() override;
  // No load has a side effect; the state changes by stores, by the lines
  // (timed actions and pins) and by the processor side.
  uint64_t loadSteadyUntil(uint32_t) const override { return kForever; }

 protected:
  uint32_t value(uint32_t offset) const override;
  bool store(uint32_t offset, uint32_t value, uint32_t mask) override;

 private:
  Exceptions& exceptions_;
};

}  // namespace huectl::sim
