// The virtual TM4C123GH6PM board: runs a firmware ELF image on an emulated
// Cortex-M4 with the port A, port F, UART0 and system-control peripherals.
//
// Time is virtual and deterministic: it advances by a cycle estimate for every
// executed instruction at the clock that system control selects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace huectl::sim {

enum class Button { Sw1, Sw2 };

// Receive-error flags, as the UART data register reports them (bits 8 to 11).
inline constexpr uint32_t kRxFraming = 1u << 8;
inline constexpr uint32_t kRxParity = 1u << 9;
inline constexpr uint32_t kRxBreak = 1u << 10;
inline constexpr uint32_t kRxOverrun = 1u << 11;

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

struct Stats {
  uint64_t instructions = 0;
  uint64_t cycles = 0;
  uint64_t bytes_tx = 0;    // bytes the board sent
  uint64_t bytes_rx = 0;    // bytes that reached the receive FIFO
  uint64_t bytes_lost = 0;  // bytes lost to receive overrun
  uint64_t button_events = 0;
  uint32_t lowest_sp = 0;  // lowest stack pointer seen
  // Bytes that could not cross the serial line at all (pins not routed,
  // receiver off, or the firmware's rate or frame not matching the host's).
  uint64_t bytes_dropped = 0;
};

class Board {
 public:
  struct Options {
    uint64_t ram_seed = 1;  // seeds the random SRAM contents at power-on
    bool strict = true;     // unmodelled register access stops the run
    uint32_t host_baud = 115200;
  };

  // Loads an ELF image. Returns nullptr and sets *error on failure.
  static std::unique_ptr<Board> load(const std::string& elf_path, const Options& options,
                                     std::string* error);
  virtual ~Board() = default;

  // Events are delivered in virtual-time order while the board runs.
  virtual void onEvent(std::function<void(const Event&)> sink) = 0;

  // Queues a byte on the host-to-board line. Bytes leave one after another at
  // the host line rate (ten bit times each), starting no earlier than now.
  virtual void sendByte(uint8_t byte, uint32_t rx_error_flags = 0) = 0;
  // Bytes still waiting on the host side of the line.
  virtual size_t pendingTx() const = 0;

  // Presses or releases a button now.
  virtual void setButton(Button button, bool pressed) = 0;

  // Runs until the virtual time reaches time_ns or the run stops.
  // Returns false once the run has stopped (fault or strict-mode stop).
  virtual bool runUntil(uint64_t time_ns) = 0;
  bool runFor(uint64_t duration_ns) { return runUntil(nowNs() + duration_ns); }

  virtual uint64_t nowNs() const = 0;
  virtual bool stopped() const = 0;
  virtual const std::string& stopReason() const = 0;  // one line

  // Observation.
  virtual uint32_t ledValue() const = 0;  // port F bits 1-3 as driven
  virtual uint32_t clockHz() const = 0;
  virtual Stats stats() const = 0;
  virtual std::optional<uint32_t> symbolAddress(const std::string& name) const = 0;
  // Reads a program variable by its ELF symbol (1, 2 or 4 bytes, sign-extended
  // for sizes below 4 only when the caller asks for it).
  virtual std::optional<int64_t> readVariable(const std::string& name) const = 0;
  virtual uint32_t readMemory32(uint32_t address) const = 0;
  virtual uint32_t readRegister(int uc_arm_reg) const = 0;
  // Reads a peripheral register without side effects (for tests).
  virtual uint32_t peekRegister(uint32_t address) const = 0;

  // readVariable with the sign extension of 1- and 2-byte variables chosen.
  virtual std::optional<int64_t> readVariable(const std::string& name, bool sign_extend) const = 0;
  // Bytes of flash or SRAM (for buffers such as console_cmd_buffer); bytes
  // outside both read as 0.
  virtual std::vector<uint8_t> readMemory(uint32_t address, size_t length) const = 0;
  // Levels of PF0-PF4 (bit n = PFn) as they are now.
  virtual uint32_t pinLevels() const = 0;
  virtual bool buttonPressed(Button button) const = 0;
};

// "dark", "green", "blue", "cyan", "red", "yellow", "magenta", "white".
const char* colorName(uint32_t led_value);

}  // namespace huectl::sim
