#include "driverlib/uart.h"

#include "tm4c123gh6pm.h"

using namespace tm4c;

namespace {

void uartDisable(uint32_t base) {
  while ((reg(base + kUartFr) & kUartFrBusy) != 0) {
  }
  clearBits(base + kUartLcrh, kUartLcrhFen);
  clearBits(base + kUartCtl, kUartCtlUarten | kUartCtlTxe | kUartCtlRxe);
}

}  // namespace

void UARTConfigSetExpClk(uint32_t base, uint32_t uartClock, uint32_t baud, uint32_t config) {
  uartDisable(base);

  // Divisor in 64ths of the 16x-oversampled bit clock, rounded to nearest.
  const uint32_t divisor = (((uartClock * 8) / baud) + 1) / 2;
  reg(base + kUartIbrd) = divisor / 64;
  reg(base + kUartFbrd) = divisor % 64;

  // Writing LCRH latches the divisor; the FIFOs are turned on with the frame.
  reg(base + kUartLcrh) = config | kUartLcrhFen;
  setBits(base + kUartCtl, kUartCtlUarten | kUartCtlTxe | kUartCtlRxe);
}

bool UARTCharsAvail(uint32_t base) { return (reg(base + kUartFr) & kUartFrRxfe) == 0; }

int32_t UARTCharGet(uint32_t base) {
  while ((reg(base + kUartFr) & kUartFrRxfe) != 0) {
  }
  return static_cast<int32_t>(reg(base + kUartDr));
}

void UARTCharPut(uint32_t base, uint8_t data) {
  while ((reg(base + kUartFr) & kUartFrTxff) != 0) {
  }
  reg(base + kUartDr) = data;
}
