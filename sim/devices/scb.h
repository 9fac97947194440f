// The system control space of the Cortex-M4 (0xE000E000): the system control
// block registers that start-up code touches, CPACR above all (the
// floating-point coprocessors CP10/CP11 are usable only once it grants them).
// SysTick and the NVIC are not modelled: an access to them is reported.
#pragma once

#include <functional>

#include "core/device.h"

namespace huectl::sim {

class Scb final : public Device {
 public:
  explicit Scb(DeviceContext& context);

  uint32_t cpacr() const;
  // CP10 and CP11 both grant access (privileged or full; the firmware runs privileged).
  bool fpuEnabled() const;
  // No load has a side effect; the registers change only by stores.
  uint64_t loadSteadyUntil(uint32_t) const override { return kForever; }
  // Called after every CPACR store, with whether it grants CP10/CP11.
  void onCpacrWrite(std::function<void(uint32_t, bool)> listener) {
    cpacr_listener_ = std::move(listener);
  }

 protected:
  bool store(uint32_t offset, uint32_t value, uint32_t mask) override;

 private:
  std::function<void(uint32_t, bool)> cpacr_listener_;
};

}  // namespace huectl::sim
