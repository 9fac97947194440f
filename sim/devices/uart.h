// UART0 (0x4000C000), a PL011-style UART: data with receive-error flags,
// receive status, flags, the fractional baud-rate divisor (latched by a write
// to LCRH), line control, control, FIFO level select, the interrupts (mask,
// raw and masked status, clear) and clock configuration.
//
// Bytes from the line arrive one frame after another into the receive FIFO;
// bytes written to DR leave the transmit FIFO through the shift register at
// the rate the firmware set. A byte crosses the line only while the machine
// says its pins are routed to the UART with an 8N1 frame; otherwise the UART
// reports why. At a rate that differs from the PC's, each end reads the other's
// frames at its own rate: within a few per cent the bytes are right, further
// off they are garbled or framing errors, as on a real line (reported once).
//
// Interrupts: receive (the FIFO reaches its UARTIFLS level), transmit (it
// falls to its level, or with UARTCTL.EOT the last stop bit has left),
// receive time-out (data in the FIFO and nothing arriving for 32 bit
// periods, a timed action), framing, parity, break and overrun errors; the
// line is asserted while UARTRIS & UARTIM is not 0.
#pragma once

#include <deque>
#include <functional>

#include "core/device.h"

namespace huectl::sim {

class Uart final : public Device {
 public:
  // What the UART learns from the rest of the chip; the machine wires it.
  struct Wiring {
    std::function<bool()> powered;                          // clock gate on and out of reset
    std::function<uint32_t()> system_clock_hz;              // for UARTCC = system clock
    std::function<std::string(bool transmit)> pin_problem;  // "" while the pin is routed here
    std::function<void(bool)> interrupt = {};               // the interrupt line (may be empty)
  };

  Uart(std::string name, DeviceContext& context, Wiring wiring, uint32_t pc_baud);

  void reset() override;
  // A DR load takes a byte from the FIFO; the flags change only by accesses
  // and the line's scheduled actions, the raw interrupt status also when the
  // receive time-out passes.
  uint64_t loadSteadyUntil(uint32_t offset) const override;

  // A frame has arrived completely at the receive pin (called at its time).
  void receive(uint8_t byte, uint32_t error_flags);

  uint32_t uartClockHz() const;
  // The rate the firmware configured, in baud (0 when the divisor is invalid).
  double boardBaud() const;
  // Why a byte cannot cross the line now ("" when it can).
  std::string lineProblem(bool transmit) const;
  // How the firmware's rate differs from the PC's ("" while within kSameRate).
  std::string rateMismatch() const;
  static constexpr double kSameRate = 0.01;

  uint64_t bytesSent() const { return bytes_tx_; }
  uint64_t bytesReceived() const { return bytes_rx_; }
  uint64_t rxOverruns() const { return rx_overruns_; }
  uint64_t txFifoFullWrites() const { return tx_fifo_full_; }
  uint64_t bytesDropped() const { return bytes_dropped_; }

 protected:
  uint32_t load(uint32_t offset) override;
  uint32_t value(uint32_t offset) const override;
  bool store(uint32_t offset, uint32_t value, uint32_t mask) override;

 private:
  Wiring wiring_;
  uint32_t pc_baud_;
  uint32_t ibrd_latched_ = 0, fbrd_latched_ = 0;
  std::deque<uint16_t> rx_;  // byte | error flags (bits 8-11)
  std::deque<uint8_t> tx_;
  bool tx_busy_ = false;
  uint32_t rsr_ = 0;
  bool pending_overrun_ = false;
  uint32_t ris_ = 0;        // UARTRIS, but for the receive time-out
  uint64_t rt_due_ns_ = 0;  // when the receive time-out sets RTRIS (0: not counting)
  bool line_ = false;
  uint64_t generation_ = 0;     // invalidates scheduled completions after a reset
  uint64_t rx_generation_ = 0;  // a newer arrival cancels the receive time-out of an older one
  uint64_t bytes_tx_ = 0, bytes_rx_ = 0, rx_overruns_ = 0, tx_fifo_full_ = 0, bytes_dropped_ = 0;

  size_t depth() const;
  uint32_t flags() const;
  bool enabled(bool transmit) const;
  uint64_t frameNs() const;
  void tryStartTx();
  void finishTx(uint8_t byte, const std::string& problem);
  void deliver(uint8_t byte, uint32_t error_flags);  // into the receive FIFO
  // The FIFO levels that raise the receive and transmit interrupts.
  size_t rxTrigger() const;
  size_t txTrigger() const;
  uint64_t rxTimeoutNs() const;
  bool timedOut() const;
  uint32_t rawStatus() const;
  void scheduleTimeout();
  void raise(uint32_t bits);
  void lower(uint32_t bits);
  void updateLine();
};

}  // namespace huectl::sim
