// GPIO pin routing and pad set-up.
#pragma once

#include <cstdint>

// Pin configurations for GPIOPinConfigure: 0x00PPSSFF, where PP is the port
// (0 = A), SS the bit shift of the pin's field in GPIOPCTL and FF the function.
inline constexpr uint32_t kGpioPA0U0Rx = 0x00000001;
inline constexpr uint32_t kGpioPA1U0Tx = 0x00000401;

inline constexpr uint8_t kGpioPin0 = 0x01;
inline constexpr uint8_t kGpioPin1 = 0x02;

// Selects the alternate function of one pin.
void GPIOPinConfigure(uint32_t pinConfig);

// Hands pins of a port to their UART function: alternate function, 2-mA
// drive, no pull resistors, digital enable.
void GPIOPinTypeUART(uint32_t portBase, uint8_t pins);
