// UART0 (0x4000C000), a PL011-style UART: data with receive-error flags,
// receive status, flags, the fractional baud-rate divisor (latched by a write
// to LCRH), line control, control, FIFO level select and clock configuration.
//
// The serial line to the host: bytes from the host arrive one frame (ten bit
// times at the host rate) after another into the receive FIFO; bytes written
// to DR leave the transmit FIFO through the shift register at the rate the
// firmware set. A byte crosses the line only while the pins are routed to the
// UART (PA0 U0Rx, PA1 U0Tx) and the firmware's rate is within 2% of the
// host's with an 8N1 frame; otherwise the board reports why.
#pragma once

#include <deque>

#include "devices/device.h"

namespace huectl::sim {

class Gpio;
class SysCtl;

class Uart final : public Device {
 public:
  static constexpr uint32_t kBase = 0x4000C000;

  Uart(DeviceHost& host, const SysCtl& sysctl, Gpio& port_a, uint32_t host_baud);

  bool read(uint32_t offset, uint32_t* value) override;
  bool write(uint32_t offset, uint32_t value, uint32_t mask) override;
  std::optional<uint32_t> peek(uint32_t offset) const override;
  std::string registerName(uint32_t offset) const override;
  void reset() override;

  // A frame from the host has been received completely (called at its time).
  void receiveFromHost(uint8_t byte, uint32_t error_flags);

  uint32_t uartClockHz() const;
  // The rate the firmware configured, in baud (0 when the divisor is invalid).
  double boardBaud() const;
  // Why a byte cannot cross the line now ("" when it can).
  std::string lineProblem(bool transmit) const;

  uint64_t bytesSent() const { return bytes_tx_; }
  uint64_t bytesReceived() const { return bytes_rx_; }
  uint64_t bytesLost() const { return bytes_lost_; }
  uint64_t bytesDropped() const { return bytes_dropped_; }

 private:
  const SysCtl& sysctl_;
  Gpio& port_a_;
  uint32_t host_baud_;
  RegisterBank regs_;
  uint32_t ibrd_latched_ = 0, fbrd_latched_ = 0;
  std::deque<uint16_t> rx_;  // byte | error flags (bits 8-11)
  std::deque<uint8_t> tx_;
  bool tx_busy_ = false;
  uint32_t rsr_ = 0;
  bool pending_overrun_ = false;
  uint64_t generation_ = 0;  // invalidates scheduled completions after a reset
  uint64_t bytes_tx_ = 0, bytes_rx_ = 0, bytes_lost_ = 0, bytes_dropped_ = 0;

  size_t depth() const;
  uint32_t flags() const;
  bool txEnabled() const;
  bool rxEnabled() const;
  uint64_t frameNs() const;
  void tryStartTx();
  void finishTx(uint8_t byte, bool deliver, const std::string& problem);
};

}  // namespace huectl::sim
