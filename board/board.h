// What the application needs of the board: bring-up, the LED, the buttons,
// the serial console and the one-millisecond busy-wait.
#pragma once

#include <cstdint>

// LED bits of port F: 1 = lit.
inline constexpr uint32_t kLedRed = 0x02;
inline constexpr uint32_t kLedBlue = 0x04;
inline constexpr uint32_t kLedGreen = 0x08;
// Button bits of port F: 0 while the button is held.
inline constexpr uint32_t kButtonSw1 = 0x10;
inline constexpr uint32_t kButtonSw2 = 0x01;

// Sets up port F (LED outputs, button inputs with pull-ups) and UART0 at
// 115200 8N1. Runs once, before anything else uses the board.
void boardInit();

// Drives the LED pins from bits 1-3 of code; the button pins are unaffected.
void boardSetLed(uint32_t code);

// The port F pin levels: bit 4 is SW1, bit 0 is SW2.
uint32_t boardReadButtons();

// True when the receive FIFO holds a byte; returns at once.
bool boardCharsAvail();

// The oldest received byte in the low 8 bits, receive-error flags above.
int32_t boardCharGet();

// Queues a byte for sending, waiting while the transmit FIFO is full.
void boardCharPut(uint8_t c);

// Waits one millisecond (one tick of the application's time base).
void boardWaitTick();
