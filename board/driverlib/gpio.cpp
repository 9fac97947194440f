#include "driverlib/gpio.h"

#include "tm4c123gh6pm.h"

using namespace tm4c;

namespace {

constexpr uint32_t kPortBase[] = {
    kGpioPortABase, kGpioPortBBase, kGpioPortCBase, kGpioPortDBase, kGpioPortEBase, kGpioPortFBase,
};

}  // namespace

void GPIOPinConfigure(uint32_t pinConfig) {
  const uint32_t port = (pinConfig >> 16) & 0xFF;
  const uint32_t shift = (pinConfig >> 8) & 0xFF;
  if (port >= sizeof(kPortBase) / sizeof(kPortBase[0]) || shift > 28) {
    return;
  }
  volatile uint32_t& pctl = reg(kPortBase[port] + kGpioPctl);
  pctl = (pctl & ~(0xFu << shift)) | ((pinConfig & 0xFu) << shift);
}

void GPIOPinTypeUART(uint32_t portBase, uint8_t pins) {
  // Direction is ignored while the alternate function drives the pins; clear
  // it so the pins never drive as plain outputs.
  clearBits(portBase + kGpioDir, pins);
  setBits(portBase + kGpioAfsel, pins);
  // Setting a DR2R bit clears the matching DR4R and DR8R bits in hardware.
  setBits(portBase + kGpioDr2r, pins);
  clearBits(portBase + kGpioPur, pins);
  clearBits(portBase + kGpioPdr, pins);
  setBits(portBase + kGpioDen, pins);
}
