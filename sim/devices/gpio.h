// A GPIO port (TM4C123GH6PM): the data register with its address-mask rule,
// direction, the interrupts (sense, both edges, event, mask, raw and masked
// status, clear), alternate function, pad control, the lock and commit
// protection of NMI/JTAG pins, and the pins' levels with what the board wires
// to them.
//
// An interrupt senses a pin's level as its digital input sees it (GPIODEN
// set): an edge (GPIOIS 0) is latched in GPIORIS until written 1 to in
// GPIOICR; a level (GPIOIS 1) shows in GPIORIS while it lasts. The port's
// interrupt line is asserted while GPIOMIS is not 0.
#pragma once

#include <functional>

#include "core/device.h"

namespace huectl::sim {

class Gpio final : public Device {
 public:
  struct Config {
    char letter;              // 'A' .. 'F'
    uint32_t pins;            // pins that exist (port F: PF0-PF4)
    uint32_t protected_pins;  // locked at reset (commit register bit 0 at reset)
    uint32_t afsel_reset;
    uint32_t pctl_reset;
  };

  Gpio(const Config& config, DeviceContext& context);

  void reset() override;
  std::string registerName(uint32_t offset) const override;
  std::vector<RegisterDef> viewRegisters() const override;
  // Pin levels change only by stores, the pins' wiring and scheduled
  // actions; a load's only side effect is a report once, an event.
  uint64_t loadSteadyUntil(uint32_t) const override { return kForever; }
  bool storeChangesNothing(uint32_t offset, uint32_t value, uint32_t mask) const override;

  const Config& config() const { return config_; }

  // What the board wires to a pin from outside.
  enum class External { None, PulledToGround, DrivenHigh };
  void setExternal(unsigned pin, External e);
  // The level a peripheral drives on a pin when the pin is handed to it
  // (UART TX idles high).
  void setPeripheralLevel(unsigned pin, bool level) {
    peripheral_high_ = level ? (peripheral_high_ | (1u << pin)) : (peripheral_high_ & ~(1u << pin));
  }

  // Pin routed to the alternate function `function` (AFSEL, PCTL, DEN).
  bool routed(unsigned pin, uint32_t function) const;
  std::string routingProblem(unsigned pin, uint32_t function) const;

  // Output bits the port drives high as a plain GPIO (DIR=1, DEN=1, AFSEL=0, DATA=1).
  uint32_t drivenHigh() const;
  // Level of every pin (floating pins read as 0), bit n = pin n.
  uint32_t levels() const;
  uint32_t floating() const;

  // Called after anything that may change drivenHigh() or levels().
  void setChangeHandler(std::function<void()> handler) { on_change_ = std::move(handler); }
  // The port's interrupt line (to the NVIC), called when it changes.
  void setInterruptLine(std::function<void(bool)> line) { on_interrupt_ = std::move(line); }
  // Names pins in warnings, e.g. "PF4 (SW1)".
  void setPinLabel(unsigned pin, std::string label) {
    labels_[pin] = std::move(label);
    labelled_ |= 1u << pin;
  }

 protected:
  bool claims(uint32_t offset) const override { return offset < 0x400; }  // GPIODATA
  uint32_t load(uint32_t offset) override;
  uint32_t value(uint32_t offset) const override;
  bool store(uint32_t offset, uint32_t value, uint32_t mask) override;

 private:
  Config config_;
  uint32_t data_ = 0;             // output latch
  uint32_t external_low_ = 0;     // pins the board pulls to ground
  uint32_t external_high_ = 0;    // pins the board drives high
  uint32_t peripheral_high_ = 0;  // pins a peripheral drives high when it has them
  std::string labels_[8];
  uint32_t labelled_ = 0;
  uint32_t warned_off_ = 0, warned_floating_ = 0;
  uint32_t sensed_ = 0;  // the inputs as the interrupt logic last saw them
  uint32_t edges_ = 0;   // edges latched for GPIORIS
  bool line_ = false;
  std::function<void()> on_change_;
  std::function<void(bool)> on_interrupt_;

  uint32_t committed() const;  // pins whose AFSEL/PUR/PDR/DEN may change
  uint32_t dataValue(uint32_t mask_bits) const;
  void reportDataRead(uint32_t mask_bits);
  std::string pinName(unsigned pin) const;
  uint32_t inputs() const;     // what the interrupt logic senses, bit n = pin n
  uint32_t rawStatus() const;  // GPIORIS
  void sense();                // takes the edges since the last look
  void updateLine();
  void changed() {
    sense();
    if (on_change_) on_change_();
  }
};

}  // namespace huectl::sim
