// The system control space of the Cortex-M4 (0xE000E000): the system control
// block registers that start-up code touches, CPACR above all (the
// floating-point coprocessors CP10/CP11 are usable only once it grants them).
// SysTick and the NVIC are not modelled: an access to them is reported.
#pragma once

#include "devices/device.h"

namespace huectl::sim {

class Scb final : public Device {
 public:
  static constexpr uint32_t kBase = 0xE000E000;
  static constexpr uint32_t kCpacr = 0xE000ED88;

  explicit Scb(DeviceHost& host);

  bool read(uint32_t offset, uint32_t* value) override;
  bool write(uint32_t offset, uint32_t value, uint32_t mask) override;
  std::optional<uint32_t> peek(uint32_t offset) const override;
  std::string registerName(uint32_t offset) const override;
  void reset() override;

  uint32_t cpacr() const;
  // CP10 and CP11 both grant access (privileged or full; the firmware runs privileged).
  bool fpuEnabled() const;

 private:
  RegisterBank regs_;
};

}  // namespace huectl::sim
