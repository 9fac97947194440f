// System control: peripheral clock gates and the system clock.
#pragma once

#include <cstdint>

// Peripheral identifiers: 0xF000_CCII, where CC is the offset of the
// peripheral class's run-mode clock-gating register from 0x400FE600 and II the
// instance (bit number) within it.
inline constexpr uint32_t kSysCtlPeriphGpioA = 0xF0000800;
inline constexpr uint32_t kSysCtlPeriphGpioF = 0xF0000805;
inline constexpr uint32_t kSysCtlPeriphUart0 = 0xF0001800;

// Turns on the run-mode clock of one peripheral.
void SysCtlPeripheralEnable(uint32_t peripheral);

// The system clock in Hz, derived from RCC and RCC2.
uint32_t SysCtlClockGet();
