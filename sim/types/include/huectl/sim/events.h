// What the virtual board reports while it runs, and the buttons it has: the
// vocabulary shared by the board, its peripheral models and its users.
#pragma once

#include <cstdint>
#include <string>

namespace huectl::sim {

enum class Button { Sw1, Sw2 };

// Receive-error flags, as the UART data register reports them (bits 8 to 11).
inline constexpr uint32_t kRxFraming = 1u << 8;
inline constexpr uint32_t kRxParity = 1u << 9;
inline constexpr uint32_t kRxBreak = 1u << 10;
inline constexpr uint32_t kRxOverrun = 1u << 11;

// A strict run stops at an unmodelled register with a reason that ends in
// this; each tool says beside it which of its switches makes it a warning.
inline constexpr const char* kStrictModeStop = "(strict mode)";

struct Event {
  enum class Kind {
    Led,      // value: port F bits 1-3 as driven; text: colour name
    Pins,     // value: levels of PF0-PF4 (bit n = PFn) after a change
    UartTx,   // value: byte the board sent
    UartRx,   // value: byte delivered to the board's receive FIFO
    Button,   // value: 1 pressed, 0 released; button: which
    Overrun,  // value: byte lost because the receive FIFO was full
    Warning,  // text: what happened
    Fault,    // text: why the run stopped
  };
  uint64_t time_ns = 0;
  Kind kind = Kind::Warning;
  uint32_t value = 0;
  Button button = Button::Sw1;
  std::string text;
};

// "dark", "green", "blue", "cyan", "red", "yellow", "magenta", "white" for
// port F bits 1-3 (red PF1, blue PF2, green PF3).
const char* colorName(uint32_t led_value);

}  // namespace huectl::sim
