// Register map of the TM4C123GH6PM: every address the firmware uses, named once.
#pragma once

#include <cstdint>

namespace tm4c {

inline volatile uint32_t& reg(uint32_t address) {
  return *reinterpret_cast<volatile uint32_t*>(address);
}
// Read-modify-write: one load and one store of the whole register.
inline void setBits(uint32_t address, uint32_t bits) { reg(address) = reg(address) | bits; }
inline void clearBits(uint32_t address, uint32_t bits) { reg(address) = reg(address) & ~bits; }

// System control.
inline constexpr uint32_t kSysCtlBase = 0x400FE000;
inline constexpr uint32_t kSysCtlRcc = kSysCtlBase + 0x060;
inline constexpr uint32_t kSysCtlRcc2 = kSysCtlBase + 0x070;
inline constexpr uint32_t kSysCtlRcgc2 = kSysCtlBase + 0x108;     // legacy run-mode gate
inline constexpr uint32_t kSysCtlRcgcBase = kSysCtlBase + 0x600;  // RCGCWD, RCGCTIMER, ...
inline constexpr uint32_t kRcgc2GpioF = 0x20;
// Gates of one kind of block each (RCGCGPIO: bit n is port A + n; RCGCUART: UARTn).
inline constexpr uint32_t kSysCtlRcgcGpio = kSysCtlRcgcBase + 0x008;
inline constexpr uint32_t kSysCtlRcgcUart = kSysCtlRcgcBase + 0x018;

// RCC fields.
inline constexpr uint32_t kRccMoscDis = 1u << 0;
inline constexpr uint32_t kRccOscSrcShift = 4;
inline constexpr uint32_t kRccOscSrcMask = 0x3u << kRccOscSrcShift;
inline constexpr uint32_t kRccXtalShift = 6;
inline constexpr uint32_t kRccXtalMask = 0x1Fu << kRccXtalShift;
inline constexpr uint32_t kRccBypass = 1u << 11;
inline constexpr uint32_t kRccUseSysDiv = 1u << 22;
inline constexpr uint32_t kRccSysDivShift = 23;
inline constexpr uint32_t kRccSysDivMask = 0xFu << kRccSysDivShift;
// RCC2 fields.
inline constexpr uint32_t kRcc2OscSrcShift = 4;
inline constexpr uint32_t kRcc2OscSrcMask = 0x7u << kRcc2OscSrcShift;
inline constexpr uint32_t kRcc2Bypass = 1u << 11;
inline constexpr uint32_t kRcc2SysDiv2LsbShift = 22;
inline constexpr uint32_t kRcc2SysDiv2Shift = 23;
inline constexpr uint32_t kRcc2SysDiv2Mask = 0x3Fu << kRcc2SysDiv2Shift;
inline constexpr uint32_t kRcc2Div400 = 1u << 30;
inline constexpr uint32_t kRcc2UseRcc2 = 1u << 31;

// GPIO ports on the APB aperture.
inline constexpr uint32_t kGpioPortABase = 0x40004000;
inline constexpr uint32_t kGpioPortBBase = 0x40005000;
inline constexpr uint32_t kGpioPortCBase = 0x40006000;
inline constexpr uint32_t kGpioPortDBase = 0x40007000;
inline constexpr uint32_t kGpioPortEBase = 0x40024000;
inline constexpr uint32_t kGpioPortFBase = 0x40025000;
// Register offsets within a port.
inline constexpr uint32_t kGpioData = 0x000;  // + (pin mask << 2)
inline constexpr uint32_t kGpioDataAll = 0x3FC;
inline constexpr uint32_t kGpioDir = 0x400;
inline constexpr uint32_t kGpioAfsel = 0x420;
inline constexpr uint32_t kGpioDr2r = 0x500;
inline constexpr uint32_t kGpioPur = 0x510;
inline constexpr uint32_t kGpioPdr = 0x514;
inline constexpr uint32_t kGpioDen = 0x51C;
inline constexpr uint32_t kGpioLock = 0x520;
inline constexpr uint32_t kGpioCr = 0x524;
inline constexpr uint32_t kGpioPctl = 0x52C;
inline constexpr uint32_t kGpioLockKey = 0x4C4F434B;

// Port F registers used directly by the bring-up and the board operations.
inline constexpr uint32_t kPortFData = kGpioPortFBase + kGpioDataAll;
inline constexpr uint32_t kPortFDir = kGpioPortFBase + kGpioDir;
inline constexpr uint32_t kPortFPur = kGpioPortFBase + kGpioPur;
inline constexpr uint32_t kPortFDen = kGpioPortFBase + kGpioDen;
inline constexpr uint32_t kPortFLock = kGpioPortFBase + kGpioLock;
inline constexpr uint32_t kPortFCr = kGpioPortFBase + kGpioCr;

// UART0 and its register offsets.
inline constexpr uint32_t kUart0Base = 0x4000C000;
inline constexpr uint32_t kUartDr = 0x000;
inline constexpr uint32_t kUartFr = 0x018;
inline constexpr uint32_t kUartIbrd = 0x024;
inline constexpr uint32_t kUartFbrd = 0x028;
inline constexpr uint32_t kUartLcrh = 0x02C;
inline constexpr uint32_t kUartCtl = 0x030;
inline constexpr uint32_t kUartFrBusy = 1u << 3;
inline constexpr uint32_t kUartFrRxfe = 1u << 4;
inline constexpr uint32_t kUartFrTxff = 1u << 5;
inline constexpr uint32_t kUartLcrhFen = 1u << 4;
inline constexpr uint32_t kUartCtlUarten = 1u << 0;
inline constexpr uint32_t kUartCtlTxe = 1u << 8;
inline constexpr uint32_t kUartCtlRxe = 1u << 9;

// System control block: coprocessor access control.
inline constexpr uint32_t kScbCpacr = 0xE000ED88;
inline constexpr uint32_t kCpacrCp10Cp11Full = 0x00F00000;

// Clock sources.
inline constexpr uint32_t kPioscHz = 16000000;
inline constexpr uint32_t kLfioscHz = 30000;
inline constexpr uint32_t kHibOscHz = 32768;
inline constexpr uint32_t kPllHz = 400000000;

}  // namespace tm4c
