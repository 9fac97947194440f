// The compute image: the kernels of compute_kernels.h for a fixed number of
// rounds from reset, then "checksum 0x........" on UART0 and an endless loop
// (where the virtual board stops). It runs at the reset clock, 16 MHz from
// PIOSC, and brings UART0 up by its registers as the firmware does: the
// same registers work on QEMU's lm3s6965evb, whose UART0 is at the same
// address with the same layout (it ignores the gates and the pin mux).
#include <cstdint>

#include "compute_kernels.h"
#include "tm4c123gh6pm.h"

using namespace tm4c;
namespace compute = huectl::bench::compute;

extern "C" {
extern uint32_t __bss_start__;
extern uint32_t __bss_end__;
extern uint32_t __stack_top__;
[[noreturn]] void computeReset();
[[noreturn]] __attribute__((noinline)) void computeDone();
}

namespace {

constexpr uint32_t kBaud = 115200;
constexpr uint32_t kClockHz = kPioscHz;
// The divisor in 64ths of the 16x-oversampled bit clock, rounded.
constexpr uint32_t kDivisor = ((kClockHz * 8) / kBaud + 1) / 2;
constexpr uint32_t kUart0Pins = 0x03;    // PA0 receive, PA1 transmit
constexpr uint32_t kUart0PinMux = 0x11;  // function 1 on PA0 and PA1
constexpr uint32_t kLcrhWlen8 = 0x3u << 5;

compute::Work work;

void uartInit() {
  setBits(kSysCtlRcgcUart, 1u);
  setBits(kSysCtlRcgcGpio, 1u);  // port A
  // A block is ready 3 clocks after its gate opens.
  __asm volatile("nop\n nop\n nop");
  reg(kUart0Base + kUartCtl) = 0;
  reg(kUart0Base + kUartIbrd) = kDivisor / 64;
  reg(kUart0Base + kUartFbrd) = kDivisor % 64;
  reg(kUart0Base + kUartLcrh) = kLcrhWlen8 | kUartLcrhFen;  // latches the divisor
  reg(kUart0Base + kUartCtl) = kUartCtlUarten | kUartCtlTxe | kUartCtlRxe;
  setBits(kGpioPortABase + kGpioAfsel, kUart0Pins);
  reg(kGpioPortABase + kGpioPctl) = (reg(kGpioPortABase + kGpioPctl) & ~0xFFu) | kUart0PinMux;
  setBits(kGpioPortABase + kGpioDen, kUart0Pins);
}

void put(char c) {
  while ((reg(kUart0Base + kUartFr) & kUartFrTxff) != 0) {
  }
  reg(kUart0Base + kUartDr) = static_cast<uint8_t>(c);
}

void putText(const char* text) {
  while (*text != '\0') put(*text++);
}

void putHex(uint32_t value) {
  for (int shift = 28; shift >= 0; shift -= 4) put("0123456789abcdef"[(value >> shift) & 0xFu]);
}

}  // namespace

// Read by the processor at reset from address 0: the stack, then the reset handler.
extern "C" __attribute__((section(".vectors"), used)) void* const computeVectors[2] = {
    &__stack_top__, reinterpret_cast<void*>(&computeReset)};

extern "C" void computeDone() {
  for (;;) {
  }
}

extern "C" void computeReset() {
  for (uint32_t* p = &__bss_start__; p < &__bss_end__;) *p++ = 0;
  uartInit();
  const uint32_t checksum = compute::run(work, compute::kRounds);
  putText("checksum 0x");
  putHex(checksum);
  putText("\r\n");
  // Every byte on the line before the end.
  while ((reg(kUart0Base + kUartFr) & kUartFrBusy) != 0) {
  }
  computeDone();
}
