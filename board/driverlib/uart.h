// UART configuration and polled character transfer.
#pragma once

#include <cstdint>

// Line-control values for UARTConfigSetExpClk.
inline constexpr uint32_t kUartConfigWlen8 = 0x60;
inline constexpr uint32_t kUartConfigStopOne = 0x00;
inline constexpr uint32_t kUartConfigParNone = 0x00;

// Sets the baud rate and frame of a UART and enables it with its FIFOs.
void UARTConfigSetExpClk(uint32_t base, uint32_t uartClock, uint32_t baud, uint32_t config);

// True when the receive FIFO holds at least one byte.
bool UARTCharsAvail(uint32_t base);

// Waits for a byte and returns the data register: the byte in bits 0-7,
// receive errors in bits 8-11.
int32_t UARTCharGet(uint32_t base);

// Waits for room in the transmit FIFO and queues one byte.
void UARTCharPut(uint32_t base, uint8_t data);
