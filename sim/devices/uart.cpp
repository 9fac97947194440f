#include "devices/uart.h"

#include <cmath>
#include <cstdio>

#include "devices/gpio.h"
#include "devices/sysctl.h"

namespace huectl::sim {

namespace {

constexpr uint32_t kDr = 0x000, kRsr = 0x004, kFr = 0x018, kIlpr = 0x020, kIbrd = 0x024,
                   kFbrd = 0x028, kLcrh = 0x02C, kCtl = 0x030, kIfls = 0x034, kPp = 0xFC0,
                   kCc = 0xFC8;

constexpr uint32_t kFrBusy = 1u << 3, kFrRxfe = 1u << 4, kFrTxff = 1u << 5, kFrRxff = 1u << 6,
                   kFrTxfe = 1u << 7;
constexpr uint32_t kLcrhBrk = 1u << 0, kLcrhPen = 1u << 1, kLcrhStp2 = 1u << 3, kLcrhFen = 1u << 4;
constexpr uint32_t kCtlUarten = 1u << 0, kCtlHse = 1u << 5, kCtlTxe = 1u << 8, kCtlRxe = 1u << 9;
constexpr uint32_t kCtlUnmodelled = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 7) |
                                    (1u << 11) | (1u << 14) | (1u << 15);
constexpr uint32_t kRsrOe = 1u << 3;

const std::vector<RegisterDef> kRegisters = {
    {kDr, "UARTDR", 0x00000000, 0x000000FF},
    {kRsr, "UARTRSR/UARTECR", 0x00000000, 0x000000FF},
    {kFr, "UARTFR", 0x00000090, 0},
    {kIlpr, "UARTILPR", 0x00000000, 0x000000FF},
    {kIbrd, "UARTIBRD", 0x00000000, 0x0000FFFF},
    {kFbrd, "UARTFBRD", 0x00000000, 0x0000003F},
    {kLcrh, "UARTLCRH", 0x00000000, 0x000000FF},
    {kCtl, "UARTCTL", 0x00000300, 0x0000CBBF},
    {kIfls, "UARTIFLS", 0x00000012, 0x0000003F},
    {kPp, "UARTPP", 0x00000003, 0},
    {kCc, "UARTCC", 0x00000000, 0x0000000F},
    {0xFD0, "UARTPeriphID4", 0x00, 0},
    {0xFD4, "UARTPeriphID5", 0x00, 0},
    {0xFD8, "UARTPeriphID6", 0x00, 0},
    {0xFDC, "UARTPeriphID7", 0x00, 0},
    {0xFE0, "UARTPeriphID0", 0x60, 0},
    {0xFE4, "UARTPeriphID1", 0x00, 0},
    {0xFE8, "UARTPeriphID2", 0x18, 0},
    {0xFEC, "UARTPeriphID3", 0x01, 0},
    {0xFF0, "UARTPCellID0", 0x0D, 0},
    {0xFF4, "UARTPCellID1", 0xF0, 0},
    {0xFF8, "UARTPCellID2", 0x05, 0},
    {0xFFC, "UARTPCellID3", 0xB1, 0},
};

std::string frameName(uint32_t lcrh) {
  const unsigned bits = 5 + ((lcrh >> 5) & 3u);
  char parity = 'N';
  if (lcrh & kLcrhPen) {
    const bool even = lcrh & (1u << 2), stick = lcrh & (1u << 7);
    parity = stick ? (even ? 'S' : 'M') : (even ? 'E' : 'O');
  }
  return std::to_string(bits) + parity + ((lcrh & kLcrhStp2) ? "2" : "1");
}

}  // namespace

Uart::Uart(DeviceHost& host, const SysCtl& sysctl, Gpio& port_a, uint32_t host_baud)
    : Device("UART0", kBase, 0x1000, host),
      sysctl_(sysctl),
      port_a_(port_a),
      host_baud_(host_baud),
      regs_(kRegisters) {
  reset();
}

void Uart::reset() {
  regs_.reset();
  ibrd_latched_ = fbrd_latched_ = 0;
  rx_.clear();
  tx_.clear();
  tx_busy_ = false;
  rsr_ = 0;
  pending_overrun_ = false;
  ++generation_;
  port_a_.setPeripheralLevel(1, true);  // U0Tx idles high (mark)
  port_a_.setPeripheralLevel(0, true);
}

std::string Uart::registerName(uint32_t offset) const {
  const RegisterDef* s = regs_.find(offset);
  return s != nullptr ? s->name : "";
}

size_t Uart::depth() const { return (regs_.get(kLcrh) & kLcrhFen) ? 16 : 1; }

bool Uart::txEnabled() const {
  const uint32_t ctl = regs_.get(kCtl);
  return (ctl & kCtlUarten) && (ctl & kCtlTxe) && sysctl_.uartClocked(0) && !sysctl_.uartInReset(0);
}

bool Uart::rxEnabled() const {
  const uint32_t ctl = regs_.get(kCtl);
  return (ctl & kCtlUarten) && (ctl & kCtlRxe) && sysctl_.uartClocked(0) && !sysctl_.uartInReset(0);
}

uint32_t Uart::uartClockHz() const {
  // UARTCC: 0 = system clock, 5 = PIOSC (16 MHz).
  return (regs_.get(kCc) & 0xFu) == 5 ? 16000000u : sysctl_.systemClockHz();
}

double Uart::boardBaud() const {
  const uint32_t div64 = 64 * ibrd_latched_ + fbrd_latched_;
  const uint32_t clk = uartClockHz();
  if (ibrd_latched_ == 0 || clk == 0) return 0;
  const double oversample = (regs_.get(kCtl) & kCtlHse) ? 8.0 : 16.0;
  return static_cast<double>(clk) * 64.0 / (oversample * div64);
}

uint64_t Uart::frameNs() const {
  const uint32_t lcrh = regs_.get(kLcrh);
  const uint64_t bits =
      1 + 5 + ((lcrh >> 5) & 3u) + ((lcrh & kLcrhPen) ? 1 : 0) + ((lcrh & kLcrhStp2) ? 2 : 1);
  const uint64_t div64 = 64ull * ibrd_latched_ + fbrd_latched_;
  const uint64_t clk = uartClockHz();
  if (div64 == 0 || clk == 0) return 0;
  // bit time = oversample * (IBRD + FBRD/64) / clk
  const uint64_t oversample = (regs_.get(kCtl) & kCtlHse) ? 8 : 16;
  const unsigned __int128 num =
      static_cast<unsigned __int128>(bits) * oversample * div64 * 1000000000ull;
  return static_cast<uint64_t>((num + 64 * clk - 1) / (64 * clk));
}

std::string Uart::lineProblem(bool transmit) const {
  if (!sysctl_.gpioClocked(0))
    return "the GPIO port A clock is off (RCGCGPIO bit 0 = 0), so PA0/PA1 are not connected";
  const unsigned pin = transmit ? 1 : 0;
  if (!port_a_.routed(pin, 1)) {
    return std::string(transmit ? "PA1 is not routed to U0Tx: " : "PA0 is not routed to U0Rx: ") +
           port_a_.routingProblem(pin, 1);
  }
  const uint32_t lcrh = regs_.get(kLcrh);
  const double baud = boardBaud();
  char buf[256];
  if (baud <= 0) {
    std::snprintf(buf, sizeof buf,
                  "the baud-rate divisor is not set (IBRD %u, FBRD %u latched by LCRH)",
                  ibrd_latched_, fbrd_latched_);
    return buf;
  }
  const double error = std::fabs(baud - host_baud_) / host_baud_;
  if (error > 0.02) {
    std::snprintf(buf, sizeof buf,
                  "rate mismatch: UART0 runs at %.0f baud (UART clock %u Hz, IBRD %u, FBRD %u), "
                  "the host at %u "
                  "(off by %.1f%%, more than 2%%)",
                  baud, uartClockHz(), ibrd_latched_, fbrd_latched_, host_baud_, error * 100.0);
    return buf;
  }
  if (((lcrh >> 5) & 3u) != 3 || (lcrh & kLcrhPen) || (lcrh & kLcrhStp2)) {
    return "frame mismatch: UART0 uses " + frameName(lcrh) + " (UARTLCRH " + hex8(lcrh) +
           "), the host 8N1";
  }
  if (lcrh & kLcrhBrk) return "UART0 is sending a break (UARTLCRH.BRK)";
  return "";
}

uint32_t Uart::flags() const {
  uint32_t fr = 0;
  if (tx_busy_ || !tx_.empty()) fr |= kFrBusy;
  if (rx_.empty()) fr |= kFrRxfe;
  if (tx_.size() >= depth()) fr |= kFrTxff;
  if (rx_.size() >= depth()) fr |= kFrRxff;
  if (tx_.empty()) fr |= kFrTxfe;
  return fr;
}

std::optional<uint32_t> Uart::peek(uint32_t offset) const {
  switch (offset) {
    case kDr: return rx_.empty() ? 0u : static_cast<uint32_t>(rx_.front());
    case kRsr: return rsr_;
    case kFr: return flags();
    default:
      if (!regs_.has(offset)) return std::nullopt;
      return regs_.get(offset);
  }
}

bool Uart::read(uint32_t offset, uint32_t* value) {
  switch (offset) {
    case kDr:
      if (rx_.empty()) {
        *value = 0;
        host().warnOnce("uart:dr-empty",
                        "UART0 DR read with the receive FIFO empty: reads 0" + host().where());
        return true;
      }
      *value = rx_.front();
      rx_.pop_front();
      rsr_ = (rsr_ & kRsrOe) | ((*value >> 8) & 0x7u);
      return true;
    case kRsr: *value = rsr_; return true;
    case kFr: {
      *value = flags();
      if ((*value & kFrTxff) && !txEnabled()) {
        host().warnOnce("uart:txff-disabled",
                        "UART0 transmit FIFO is full and the transmitter is off (UARTCTL " +
                            hex32(regs_.get(kCtl)) + "): a wait for room never ends" +
                            host().where());
      }
      return true;
    }
    default:
      if (!regs_.has(offset)) return false;
      *value = regs_.get(offset);
      return true;
  }
}

bool Uart::write(uint32_t offset, uint32_t value, uint32_t mask) {
  const RegisterDef* def = regs_.find(offset);
  if (def == nullptr) return false;
  switch (offset) {
    case kDr:
      if (!(mask & 0xFFu)) return true;
      if (tx_.size() >= depth()) {
        ++bytes_lost_;
        host().warnOnce("uart:tx-full", "UART0 DR written while the transmit FIFO is full: byte " +
                                            hex8(value & 0xFF) + " lost" + host().where());
        return true;
      }
      tx_.push_back(static_cast<uint8_t>(value & 0xFF));
      tryStartTx();
      return true;
    case kRsr:  // UARTECR: any write clears the error flags
      rsr_ = 0;
      pending_overrun_ = false;
      return true;
    case kFr:  // read-only: a store has no effect
      return true;
    case kIbrd:
    case kFbrd:
    case kLcrh:
      if (regs_.get(kCtl) & kCtlUarten) {
        host().warnOnce("uart:cfg-enabled",
                        std::string("UART0 ") + def->name +
                            " written while the UART is enabled (UARTCTL.UARTEN = 1);"
                            " the data sheet asks to disable it first" +
                            host().where());
      }
      regs_.store(offset, value, mask);
      if (offset == kLcrh) {
        // A write to LCRH latches the divisor.
        ibrd_latched_ = regs_.get(kIbrd);
        fbrd_latched_ = regs_.get(kFbrd);
        if (regs_.get(kLcrh) & kLcrhBrk) {
          host().warnOnce("uart:brk", "UART0 sends a break (UARTLCRH.BRK), which is not modelled" +
                                          host().where());
        }
      }
      return true;
    case kCtl: {
      const uint32_t v = regs_.store(offset, value, mask);
      if (v & kCtlUnmodelled) {
        host().warnOnce("uart:ctl" + hex32(v & kCtlUnmodelled),
                        "UARTCTL " + hex32(v) +
                            " turns on a mode that is not modelled (IrDA, smart card, EOT, "
                            "loopback or flow control)" +
                            host().where());
      }
      tryStartTx();
      return true;
    }
    case kCc: {
      const uint32_t v = regs_.store(offset, value, mask);
      if (v != 0 && v != 5) {
        host().warnOnce("uart:cc", "UARTCC " + hex8(v) + " selects a reserved baud clock source" +
                                       host().where());
      }
      return true;
    }
    default:
      if (def->writable == 0) {
        host().warnOnce(
            "uart:ro" + std::to_string(offset),
            std::string("UART0 store to the read-only ") + def->name + " ignored" + host().where());
        return true;
      }
      regs_.store(offset, value, mask);
      return true;
  }
}

void Uart::tryStartTx() {
  if (tx_busy_ || tx_.empty() || !txEnabled()) return;
  const uint8_t byte = tx_.front();
  tx_.pop_front();
  tx_busy_ = true;
  const std::string problem = lineProblem(true);
  const uint64_t frame = frameNs();
  const uint64_t gen = generation_;
  host().scheduler().schedule(host().nowNs() + (frame == 0 ? 1 : frame),
                              [this, byte, problem, gen] {
                                if (gen != generation_) return;
                                finishTx(byte, problem.empty(), problem);
                              });
}

void Uart::finishTx(uint8_t byte, bool deliver, const std::string& problem) {
  tx_busy_ = false;
  if (deliver) {
    ++bytes_tx_;
    Event e;
    e.kind = Event::Kind::UartTx;
    e.value = byte;
    host().emit(e);
  } else {
    ++bytes_dropped_;
    host().warnOnce("uart:tx:" + problem,
                    "UART0 sent a byte that does not reach the host: " + problem);
  }
  tryStartTx();
}

void Uart::receiveFromHost(uint8_t byte, uint32_t error_flags) {
  std::string problem;
  if (!sysctl_.uartClocked(0) || sysctl_.uartInReset(0)) {
    problem = "the UART0 clock is off (RCGCUART bit 0 = 0)";
  } else if (!rxEnabled()) {
    problem =
        "the UART0 receiver is off (UARTCTL " + hex32(regs_.get(kCtl)) + ": needs UARTEN and RXE)";
  } else {
    problem = lineProblem(false);
  }
  if (!problem.empty()) {
    ++bytes_dropped_;
    host().warnOnce("uart:rx:" + problem,
                    "byte " + hex8(byte) + " from the host does not reach UART0: " + problem);
    return;
  }
  if (rx_.size() >= depth()) {
    rsr_ |= kRsrOe;
    pending_overrun_ = true;
    ++bytes_lost_;
    Event e;
    e.kind = Event::Kind::Overrun;
    e.value = byte;
    host().emit(e);
    return;
  }
  uint16_t entry = byte;
  entry |= static_cast<uint16_t>(error_flags & (kRxFraming | kRxParity | kRxBreak));
  if (error_flags & kRxBreak)
    entry = static_cast<uint16_t>(entry & 0xFF00u);  // a break reads as 0 data
  if (pending_overrun_) entry |= static_cast<uint16_t>(kRxOverrun);
  pending_overrun_ = false;
  rx_.push_back(entry);
  ++bytes_rx_;
  Event e;
  e.kind = Event::Kind::UartRx;
  e.value = byte;
  host().emit(e);
}

}  // namespace huectl::sim
