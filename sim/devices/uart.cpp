#include "devices/uart.h"

#include <cmath>
#include <cstdio>

#include "devices/serial_line.h"

namespace huectl::sim {

namespace {

constexpr uint32_t kDr = 0x000, kRsr = 0x004, kFr = 0x018, kIlpr = 0x020, kIbrd = 0x024,
                   kFbrd = 0x028, kLcrh = 0x02C, kCtl = 0x030, kIfls = 0x034, kIm = 0x038,
                   kRis = 0x03C, kMis = 0x040, kIcr = 0x044, kPp = 0xFC0, kCc = 0xFC8;

namespace dr {
constexpr Field DATA{"DATA", 0, 8}, FE{"FE", 8, 1}, PE{"PE", 9, 1}, BE{"BE", 10, 1},
    OE{"OE", 11, 1};
}
namespace rsr {
constexpr Field FE{"FE", 0, 1}, PE{"PE", 1, 1}, BE{"BE", 2, 1}, OE{"OE", 3, 1};
}
namespace fr {
constexpr Field BUSY{"BUSY", 3, 1}, RXFE{"RXFE", 4, 1}, TXFF{"TXFF", 5, 1}, RXFF{"RXFF", 6, 1},
    TXFE{"TXFE", 7, 1};
}
namespace lcrh {
constexpr Field BRK{"BRK", 0, 1, false}, PEN{"PEN", 1, 1}, EPS{"EPS", 2, 1}, STP2{"STP2", 3, 1},
    FEN{"FEN", 4, 1}, WLEN{"WLEN", 5, 2}, SPS{"SPS", 7, 1};
constexpr uint32_t kWlen8 = 3;
}  // namespace lcrh
namespace ctl {
constexpr Field UARTEN{"UARTEN", 0, 1}, SIREN{"SIREN", 1, 1, false}, SIRLP{"SIRLP", 2, 1, false},
    SMART{"SMART", 3, 1, false}, EOT{"EOT", 4, 1}, HSE{"HSE", 5, 1}, LBE{"LBE", 7, 1, false},
    TXE{"TXE", 8, 1}, RXE{"RXE", 9, 1}, RTS{"RTS", 11, 1, false}, RTSEN{"RTSEN", 14, 1, false},
    CTSEN{"CTSEN", 15, 1, false};
}
namespace ifls {
constexpr Field TXIFLSEL{"TXIFLSEL", 0, 3}, RXIFLSEL{"RXIFLSEL", 3, 3};
}
// UARTIM, UARTRIS, UARTMIS and UARTICR share their bits. UART0 has no
// modem-status line (CTS) and the 9-bit mode is not modelled.
namespace irq {
constexpr uint32_t kRx = 1u << 4, kTx = 1u << 5, kRt = 1u << 6, kFe = 1u << 7, kPe = 1u << 8,
                   kBe = 1u << 9, kOe = 1u << 10, kBits = 0x000017F2;
}  // namespace irq
namespace cc {
constexpr Field CS{"CS", 0, 4};
constexpr uint32_t kSystemClock = 0, kPiosc = 5;
}  // namespace cc
constexpr uint32_t kPioscHz = 16000000;

std::vector<RegisterDef> registers() {
  return {
      {kDr, "UARTDR", 0x00000000, 0x000000FF, {dr::DATA, dr::FE, dr::PE, dr::BE, dr::OE}},
      {kRsr, "UARTRSR/UARTECR", 0x00000000, 0x000000FF, {rsr::FE, rsr::PE, rsr::BE, rsr::OE}},
      {kFr, "UARTFR", 0x00000090, 0, {fr::BUSY, fr::RXFE, fr::TXFF, fr::RXFF, fr::TXFE}},
      {kIlpr, "UARTILPR", 0x00000000, 0x000000FF},
      {kIbrd, "UARTIBRD", 0x00000000, 0x0000FFFF},
      {kFbrd, "UARTFBRD", 0x00000000, 0x0000003F},
      {kLcrh,
       "UARTLCRH",
       0x00000000,
       0x000000FF,
       {lcrh::BRK, lcrh::PEN, lcrh::EPS, lcrh::STP2, lcrh::FEN, lcrh::WLEN, lcrh::SPS}},
      {kCtl,
       "UARTCTL",
       0x00000300,
       0x0000CBBF,
       {ctl::UARTEN, ctl::SIREN, ctl::SIRLP, ctl::SMART, ctl::EOT, ctl::HSE, ctl::LBE, ctl::TXE,
        ctl::RXE, ctl::RTS, ctl::RTSEN, ctl::CTSEN}},
      {kIfls, "UARTIFLS", 0x00000012, 0x0000003F, {ifls::TXIFLSEL, ifls::RXIFLSEL}},
      {kIm,
       "UARTIM",
       0x00000000,
       irq::kBits,
       {{"CTSIM", 1, 1, false},
        {"RXIM", 4, 1},
        {"TXIM", 5, 1},
        {"RTIM", 6, 1},
        {"FEIM", 7, 1},
        {"PEIM", 8, 1},
        {"BEIM", 9, 1},
        {"OEIM", 10, 1},
        {"9BITIM", 12, 1, false}}},
      {kRis,
       "UARTRIS",
       0x00000000,
       0,
       {{"RXRIS", 4, 1},
        {"TXRIS", 5, 1},
        {"RTRIS", 6, 1},
        {"FERIS", 7, 1},
        {"PERIS", 8, 1},
        {"BERIS", 9, 1},
        {"OERIS", 10, 1}}},
      {kMis,
       "UARTMIS",
       0x00000000,
       0,
       {{"RXMIS", 4, 1},
        {"TXMIS", 5, 1},
        {"RTMIS", 6, 1},
        {"FEMIS", 7, 1},
        {"PEMIS", 8, 1},
        {"BEMIS", 9, 1},
        {"OEMIS", 10, 1}}},
      {kIcr, "UARTICR", 0x00000000, irq::kBits},
      // uDMA and the 9-bit mode: held, not modelled.
      {0x048,
       "UARTDMACTL",
       0x00000000,
       0x00000007,
       {{"RXDMAE", 0, 1, false}, {"TXDMAE", 1, 1, false}, {"DMAERR", 2, 1, false}}},
      {0x0A4, "UART9BITADDR", 0x00000000, 0x000080FF, {{"9BITEN", 15, 1, false}}},
      {0x0A8, "UART9BITAMASK", 0x000000FF, 0x000000FF},
      {kPp, "UARTPP", 0x00000003, 0},
      {kCc, "UARTCC", 0x00000000, 0x0000000F, {cc::CS}},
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
}

unsigned dataBits(uint32_t lcrh_value) { return 5 + lcrh::WLEN.get(lcrh_value); }

std::string frameName(uint32_t v) {
  char parity = 'N';
  if (lcrh::PEN.in(v)) {
    const bool even = lcrh::EPS.in(v), stick = lcrh::SPS.in(v);
    parity = stick ? (even ? 'S' : 'M') : (even ? 'E' : 'O');
  }
  return std::to_string(dataBits(v)) + parity + (lcrh::STP2.in(v) ? "2" : "1");
}

}  // namespace

Uart::Uart(std::string name, DeviceContext& context, Wiring wiring, uint32_t pc_baud)
    : Device(std::move(name), 0x1000, registers(), context),
      wiring_(std::move(wiring)),
      pc_baud_(pc_baud) {
  reset();
}

void Uart::reset() {
  Device::reset();
  ibrd_latched_ = fbrd_latched_ = 0;
  rx_.clear();
  tx_.clear();
  tx_busy_ = false;
  rsr_ = 0;
  pending_overrun_ = false;
  ris_ = 0;
  rt_due_ns_ = 0;
  ++generation_;
  ++rx_generation_;
  updateLine();
}

// TM4C123GH6PM data sheet, UART, "Interrupts" and "FIFO Operation", and the
// UARTIFLS register: the receive interrupt when the FIFO fills to 1/8, 1/4,
// 1/2, 3/4 or 7/8 (RXIFLSEL 0-4), the transmit interrupt when it empties to
// 7/8, 3/4, 1/2, 1/4 or 1/8 (TXIFLSEL 0-4). Both happen as the level passes
// through the trigger. With the FIFOs off (one entry) a byte received raises
// the receive interrupt and the entry emptying the transmit one.
size_t Uart::rxTrigger() const {
  static constexpr size_t kLevels[] = {2, 4, 8, 12, 14};
  if (!regs().isSet(kLcrh, lcrh::FEN)) return 1;
  const uint32_t sel = regs().get(kIfls, ifls::RXIFLSEL);
  return kLevels[sel < 5 ? sel : 2];
}

size_t Uart::txTrigger() const {
  static constexpr size_t kLevels[] = {14, 12, 8, 4, 2};
  if (!regs().isSet(kLcrh, lcrh::FEN)) return 0;
  const uint32_t sel = regs().get(kIfls, ifls::TXIFLSEL);
  return kLevels[sel < 5 ? sel : 2];
}

// The receive time-out: no data for 32 bit periods (64 with HSE, the same
// 512 periods of the baud clock, 16 times the 16x-oversampled bit rate).
uint64_t Uart::rxTimeoutNs() const {
  const uint64_t div64 = 64ull * ibrd_latched_ + fbrd_latched_;
  const uint64_t clk = uartClockHz();
  if (div64 == 0 || clk == 0) return 0;
  const unsigned __int128 num = static_cast<unsigned __int128>(512) * div64 * 1000000000ull;
  return static_cast<uint64_t>((num + 64 * clk - 1) / (64 * clk));
}

bool Uart::timedOut() const {
  return rt_due_ns_ != 0 && !rx_.empty() && context().nowNs() >= rt_due_ns_;
}

uint32_t Uart::rawStatus() const { return ris_ | (timedOut() ? irq::kRt : 0u); }

// The time-out is worked out when read; it is a timed action only while it
// is unmasked, when it asserts the line.
void Uart::scheduleTimeout() {
  if (rt_due_ns_ == 0 || !(regs().get(kIm) & irq::kRt)) return;
  const uint64_t rx_generation = rx_generation_;
  context().scheduler().schedule(rt_due_ns_, [this, rx_generation] {
    if (rx_generation == rx_generation_ && timedOut()) raise(irq::kRt);
  });
}

void Uart::raise(uint32_t bits) {
  ris_ |= bits;
  updateLine();
}

void Uart::lower(uint32_t bits) {
  if (bits & irq::kRt) {
    rt_due_ns_ = 0;  // until data arrives again
    ++rx_generation_;
  }
  ris_ &= ~bits;
  updateLine();
}

void Uart::updateLine() {
  const bool level = (rawStatus() & regs().get(kIm)) != 0;
  if (level == line_) return;
  line_ = level;
  if (wiring_.interrupt) wiring_.interrupt(level);
}

size_t Uart::depth() const { return regs().isSet(kLcrh, lcrh::FEN) ? 16 : 1; }

bool Uart::enabled(bool transmit) const {
  const uint32_t c = regs().get(kCtl);
  return ctl::UARTEN.in(c) && (transmit ? ctl::TXE : ctl::RXE).in(c) && wiring_.powered();
}

uint32_t Uart::uartClockHz() const {
  return regs().get(kCc, cc::CS) == cc::kPiosc ? kPioscHz : wiring_.system_clock_hz();
}

double Uart::boardBaud() const {
  const uint32_t div64 = 64 * ibrd_latched_ + fbrd_latched_;
  const uint32_t clk = uartClockHz();
  if (ibrd_latched_ == 0 || clk == 0) return 0;
  const double oversample = regs().isSet(kCtl, ctl::HSE) ? 8.0 : 16.0;
  return static_cast<double>(clk) * 64.0 / (oversample * div64);
}

uint64_t Uart::frameNs() const {
  const uint32_t l = regs().get(kLcrh);
  const uint64_t bits = 1 + dataBits(l) + (lcrh::PEN.in(l) ? 1 : 0) + (lcrh::STP2.in(l) ? 2 : 1);
  const uint64_t div64 = 64ull * ibrd_latched_ + fbrd_latched_;
  const uint64_t clk = uartClockHz();
  if (div64 == 0 || clk == 0) return 0;
  // bit time = oversample * (IBRD + FBRD/64) / clk
  const uint64_t oversample = regs().isSet(kCtl, ctl::HSE) ? 8 : 16;
  const unsigned __int128 num =
      static_cast<unsigned __int128>(bits) * oversample * div64 * 1000000000ull;
  return static_cast<uint64_t>((num + 64 * clk - 1) / (64 * clk));
}

std::string Uart::lineProblem(bool transmit) const {
  const std::string pins = wiring_.pin_problem(transmit);
  if (!pins.empty()) return pins;
  const uint32_t l = regs().get(kLcrh);
  const double baud = boardBaud();
  char buf[256];
  if (baud <= 0) {
    std::snprintf(buf, sizeof buf,
                  "the baud-rate divisor is not set (IBRD %u, FBRD %u latched by LCRH)",
                  ibrd_latched_, fbrd_latched_);
    return buf;
  }
  if (lcrh::WLEN.get(l) != lcrh::kWlen8 || lcrh::PEN.in(l) || lcrh::STP2.in(l)) {
    return "frame mismatch: " + name() + " uses " + frameName(l) + " (UARTLCRH " + hex8(l) +
           "), the host 8N1";
  }
  if (lcrh::BRK.in(l)) return name() + " is sending a break (UARTLCRH.BRK)";
  return "";
}

std::string Uart::rateMismatch() const {
  const double baud = boardBaud();
  const double error = std::fabs(baud - pc_baud_) / pc_baud_;
  if (baud <= 0 || error <= kSameRate) return "";
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "rate mismatch: %s runs at %.0f baud (UART clock %u Hz, IBRD %u, FBRD %u), "
                "the host at %u (off by %.1f%%)",
                name().c_str(), baud, uartClockHz(), ibrd_latched_, fbrd_latched_, pc_baud_,
                error * 100.0);
  return buf;
}

uint32_t Uart::flags() const {
  uint32_t v = 0;
  v = fr::BUSY.put(v, tx_busy_ || !tx_.empty());
  v = fr::RXFE.put(v, rx_.empty());
  v = fr::TXFF.put(v, tx_.size() >= depth());
  v = fr::RXFF.put(v, rx_.size() >= depth());
  v = fr::TXFE.put(v, tx_.empty());
  return v;
}

uint32_t Uart::value(uint32_t offset) const {
  switch (offset) {
    case kDr: return rx_.empty() ? 0u : static_cast<uint32_t>(rx_.front());
    case kRsr: return rsr_;
    case kFr: return flags();
    case kRis: return rawStatus();
    case kMis: return rawStatus() & regs().get(kIm);
    case kIcr: return 0;
    default: return regs().get(offset);
  }
}

uint64_t Uart::loadSteadyUntil(uint32_t offset) const {
  if (offset == kDr) return 0;
  if ((offset == kRis || offset == kMis) && rt_due_ns_ != 0 && !rx_.empty() && !timedOut())
    return rt_due_ns_;  // the receive time-out sets RTRIS then
  return kForever;
}

uint32_t Uart::load(uint32_t offset) {
  switch (offset) {
    case kDr: {
      if (rx_.empty()) {
        context().warnOnce(
            name() + ".UARTDR:empty",
            name() + " DR read with the receive FIFO empty: reads 0" + context().where());
        return 0;
      }
      const uint32_t entry = rx_.front();
      rx_.pop_front();
      if (rx_.size() < rxTrigger()) lower(irq::kRx);
      if (rx_.empty()) lower(irq::kRt);
      // The receive status keeps an overrun until cleared and takes the
      // byte's framing, parity and break flags.
      rsr_ = rsr::OE.put(0, rsr::OE.get(rsr_));
      rsr_ = rsr::FE.put(rsr_, dr::FE.get(entry));
      rsr_ = rsr::PE.put(rsr_, dr::PE.get(entry));
      rsr_ = rsr::BE.put(rsr_, dr::BE.get(entry));
      return entry;
    }
    case kFr: {
      const uint32_t v = flags();
      if (fr::TXFF.in(v) && !enabled(true)) {
        context().warnOnce(name() + ".UARTFR:full-while-off",
                           name() + " transmit FIFO is full and the transmitter is off (UARTCTL " +
                               hex32(regs().get(kCtl)) + "): a wait for room never ends" +
                               context().where());
      }
      return v;
    }
    default: return value(offset);
  }
}

bool Uart::store(uint32_t offset, uint32_t value, uint32_t mask) {
  switch (offset) {
    case kDr:
      if (!(mask & dr::DATA.mask())) return true;
      if (tx_.size() >= depth()) {
        ++tx_fifo_full_;
        context().warnOnce(name() + ".UARTDR:tx-full",
                           name() + " DR written while the transmit FIFO is full: byte " +
                               hex8(dr::DATA.get(value)) + " lost" + context().where());
        return true;
      }
      tx_.push_back(static_cast<uint8_t>(dr::DATA.get(value)));
      if (regs().isSet(kCtl, ctl::EOT) || tx_.size() > txTrigger()) lower(irq::kTx);
      tryStartTx();
      return true;
    case kRsr:  // UARTECR: any write clears the error flags
      rsr_ = 0;
      pending_overrun_ = false;
      return true;
    case kFr:  // read-only, and a store is harmless: it has no effect
      return true;
    case kIm:
      regs().store(offset, value, mask);
      updateLine();
      if (!timedOut()) scheduleTimeout();
      return true;
    case kIcr:  // write 1 to clear
      lower(value & mask & irq::kBits);
      return true;
    case kIfls: {
      regs().store(offset, value, mask);
      const uint32_t v = regs().get(kIfls);
      if (ifls::TXIFLSEL.get(v) > 4 || ifls::RXIFLSEL.get(v) > 4) {
        context().warnOnce(name() + ".UARTIFLS:reserved",
                           name() + " UARTIFLS " + hex8(v) +
                               " selects a reserved FIFO level (5-7); the board takes 1/2" +
                               context().where());
      }
      return true;
    }
    case kIbrd:
    case kFbrd:
    case kLcrh:
      if (regs().isSet(kCtl, ctl::UARTEN)) {
        context().warnOnce(name() + ":configured-while-enabled",
                           name() + " " + regs().find(offset)->name +
                               " written while the UART is enabled (UARTCTL.UARTEN = 1);"
                               " the data sheet asks to disable it first" +
                               context().where());
      }
      {
        const bool fifos_were_on = regs().isSet(kLcrh, lcrh::FEN);
        regs().store(offset, value, mask);
        if (offset == kLcrh) {
          // A write to LCRH latches the divisor.
          ibrd_latched_ = regs().get(kIbrd);
          fbrd_latched_ = regs().get(kFbrd);
          // TM4C123GH6PM data sheet, UART chapter, Register 8: UART Control
          // (UARTCTL), offset 0x030, the steps to reprogram the UART:
          // clearing FEN in UARTLCRH flushes the transmit FIFO. A byte in the
          // shift register is still finished.
          if (fifos_were_on && !regs().isSet(kLcrh, lcrh::FEN)) tx_.clear();
        }
      }
      return true;
    case kCtl:
      regs().store(offset, value, mask);
      tryStartTx();
      return true;
    case kCc: {
      const uint32_t cs = cc::CS.get(regs().store(offset, value, mask));
      if (cs != cc::kSystemClock && cs != cc::kPiosc) {
        context().warnOnce(
            name() + ".UARTCC:reserved",
            "UARTCC " + hex8(cs) + " selects a reserved baud clock source" + context().where());
      }
      return true;
    }
    default: return false;
  }
}

void Uart::tryStartTx() {
  if (tx_busy_ || tx_.empty() || !enabled(true)) return;
  const uint8_t byte = tx_.front();
  const size_t before = tx_.size();
  tx_.pop_front();
  tx_busy_ = true;
  if (!regs().isSet(kCtl, ctl::EOT) && before > txTrigger() && tx_.size() <= txTrigger())
    raise(irq::kTx);
  const std::string problem = lineProblem(true);
  const uint64_t frame = frameNs();
  const uint64_t gen = generation_;
  context().scheduler().schedule(context().nowNs() + (frame == 0 ? 1 : frame),
                                 [this, byte, problem, gen] {
                                   if (gen != generation_) return;
                                   finishTx(byte, problem);
                                 });
}

void Uart::finishTx(uint8_t byte, const std::string& problem) {
  tx_busy_ = false;
  if (problem.empty()) {
    // What the host reads: the byte, or at another rate what its receiver makes of it.
    std::vector<SampledFrame> read = {{byte, false}};
    if (const std::string mismatch = rateMismatch(); !mismatch.empty()) {
      read = sampleFrame(byte, boardBaud(), pc_baud_);
      // Garbled only where the host's receiver misreads the frame; a few
      // per cent off it still reads it right.
      const bool right = read.size() == 1 && read[0].byte == byte && !read[0].framing_error;
      context().warnOnce(
          name() + (right ? ":tx:rate-ok" : ":tx:rate"),
          name() + " sends at another rate than the host reads: " + mismatch +
              (right ? "; the host still reads it right" : "; the host reads garbled bytes"));
      if (read.empty()) ++bytes_dropped_;
    }
    for (const SampledFrame& f : read) {
      ++bytes_tx_;
      Event e;
      e.kind = Event::Kind::UartTx;
      e.value = f.byte;
      context().emit(e);
    }
  } else {
    ++bytes_dropped_;
    context().warnOnce(name() + ":tx:" + problem,
                       name() + " sent a byte that does not reach the host: " + problem);
  }
  tryStartTx();
  // End of transmission: the last stop bit has left and nothing waits.
  if (!tx_busy_ && tx_.empty() && regs().isSet(kCtl, ctl::EOT)) raise(irq::kTx);
}

void Uart::receive(uint8_t byte, uint32_t error_flags) {
  std::string problem;
  if (!wiring_.powered()) {
    problem = "the " + name() + " clock is off (RCGCUART bit 0 = 0)";
  } else if (!enabled(false)) {
    problem = "the " + name() + " receiver is off (UARTCTL " + hex32(regs().get(kCtl)) +
              ": needs UARTEN and RXE)";
  } else {
    problem = lineProblem(false);
  }
  if (!problem.empty()) {
    ++bytes_dropped_;
    context().warnOnce(
        name() + ":rx:" + problem,
        "byte " + hex8(byte) + " from the host does not reach " + name() + ": " + problem);
    return;
  }
  if (const std::string mismatch = rateMismatch(); !mismatch.empty()) {
    // The receiver samples the host's frame at its own rate, as a real one does.
    const std::vector<SampledFrame> read = sampleFrame(byte, pc_baud_, boardBaud());
    const bool right = read.size() == 1 && read[0].byte == byte && !read[0].framing_error;
    context().warnOnce(name() + (right ? ":rx:rate-ok" : ":rx:rate"),
                       "the host sends at another rate than " + name() + " reads: " + mismatch +
                           (right ? "; " + name() + " still reads it right"
                                  : "; it reads garbled bytes and framing errors"));
    if (read.empty()) ++bytes_dropped_;
    for (const SampledFrame& f : read)
      deliver(f.byte, error_flags | (f.framing_error ? kRxFraming : 0));
    return;
  }
  deliver(byte, error_flags);
}

void Uart::deliver(uint8_t byte, uint32_t error_flags) {
  // Data arrived: the receive time-out counts again from here.
  ++rx_generation_;
  const uint64_t timeout = rxTimeoutNs();
  rt_due_ns_ = timeout == 0 ? 0 : context().nowNs() + timeout;
  scheduleTimeout();
  if (rx_.size() >= depth()) {
    rsr_ = rsr::OE.put(rsr_, 1);
    pending_overrun_ = true;
    ++rx_overruns_;
    raise(irq::kOe);
    Event e;
    e.kind = Event::Kind::Overrun;
    e.value = byte;
    context().emit(e);
    return;
  }
  uint16_t entry = byte;
  entry |= static_cast<uint16_t>(error_flags & (kRxFraming | kRxParity | kRxBreak));
  if (error_flags & kRxBreak)
    entry = static_cast<uint16_t>(entry & ~dr::DATA.mask());  // a break reads as 0 data
  if (pending_overrun_) entry |= static_cast<uint16_t>(kRxOverrun);
  pending_overrun_ = false;
  const size_t before = rx_.size();
  rx_.push_back(entry);
  ++bytes_rx_;
  uint32_t raised = 0;
  if (before < rxTrigger() && rx_.size() >= rxTrigger()) raised |= irq::kRx;
  if (error_flags & kRxFraming) raised |= irq::kFe;
  if (error_flags & kRxParity) raised |= irq::kPe;
  if (error_flags & kRxBreak) raised |= irq::kBe;
  if (raised != 0) raise(raised);
  Event e;
  e.kind = Event::Kind::UartRx;
  e.value = byte;
  context().emit(e);
}

}  // namespace huectl::sim
