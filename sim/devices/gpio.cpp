#include "devices/gpio.h"

namespace huectl::sim {

namespace {

constexpr uint32_t kDir = 0x400, kAfsel = 0x420, kDr2r = 0x500, kDr4r = 0x504, kDr8r = 0x508,
                   kOdr = 0x50C, kPur = 0x510, kPdr = 0x514, kSlr = 0x518, kDen = 0x51C,
                   kLock = 0x520, kCr = 0x524, kAmsel = 0x528, kPctl = 0x52C;
constexpr uint32_t kUnlockKey = 0x4C4F434B;

std::vector<RegisterDef> registers(const Gpio::Config& c) {
  return {
      {kDir, "GPIODIR", 0x00, 0xFF},
      {kAfsel, "GPIOAFSEL", c.afsel_reset, 0xFF},
      {kDr2r, "GPIODR2R", 0xFF, 0xFF},
      {kDr4r, "GPIODR4R", 0x00, 0xFF},
      {kDr8r, "GPIODR8R", 0x00, 0xFF},
      {kOdr, "GPIOODR", 0x00, 0xFF},
      {kPur, "GPIOPUR", 0x00, 0xFF},
      {kPdr, "GPIOPDR", 0x00, 0xFF},
      {kSlr, "GPIOSLR", 0x00, 0xFF},
      {kDen, "GPIODEN", 0x00, 0xFF},
      {kLock, "GPIOLOCK", 0x00000001, 0},
      {kCr, "GPIOCR", static_cast<uint32_t>(0xFFu & ~c.protected_pins), 0},
      {kAmsel, "GPIOAMSEL", 0x00, 0xFF},
      {kPctl, "GPIOPCTL", c.pctl_reset, 0xFFFFFFFF},
      {0x530, "GPIOADCCTL", 0x00, 0xFF},
      {0x534, "GPIODMACTL", 0x00, 0xFF},
      {0xFD0, "GPIOPeriphID4", 0x00, 0},
      {0xFD4, "GPIOPeriphID5", 0x00, 0},
      {0xFD8, "GPIOPeriphID6", 0x00, 0},
      {0xFDC, "GPIOPeriphID7", 0x00, 0},
      {0xFE0, "GPIOPeriphID0", 0x61, 0},
      {0xFE4, "GPIOPeriphID1", 0x00, 0},
      {0xFE8, "GPIOPeriphID2", 0x18, 0},
      {0xFEC, "GPIOPeriphID3", 0x01, 0},
      {0xFF0, "GPIOPCellID0", 0x0D, 0},
      {0xFF4, "GPIOPCellID1", 0xF0, 0},
      {0xFF8, "GPIOPCellID2", 0x05, 0},
      {0xFFC, "GPIOPCellID3", 0xB1, 0},
  };
}

}  // namespace

// Data sheet, "GPIO Pins With Special Considerations": PA0/PA1 default to
// UART0 in PCTL (0x1) and PA2-PA5 to SSI0 (0x2), with AFSEL and DEN clear;
// PF0 is the NMI pin, locked at reset (GPIOCR reset 0xFE).
Gpio::Config Gpio::portA() {
  return {'A', 0, 0x40004000, 0x40058000, 0xFF, 0x00, 0x00, 0x00222211};
}
Gpio::Config Gpio::portF() {
  return {'F', 5, 0x40025000, 0x4005D000, 0x1F, 0x01, 0x00, 0x00000000};
}

Gpio::Gpio(const Config& config, DeviceHost& host)
    : Device(std::string("GPIO port ") + config.letter, config.apb_base, 0x1000, host),
      config_(config),
      regs_(registers(config)) {
  reset();
}

void Gpio::reset() {
  regs_.reset();
  data_ = 0;
  warned_off_ = warned_floating_ = 0;
  changed();
}

std::string Gpio::registerName(uint32_t offset) const {
  if (offset < 0x400) return "GPIODATA";
  const RegisterDef* s = regs_.find(offset);
  return s != nullptr ? s->name : "";
}

std::string Gpio::pinName(unsigned pin) const {
  std::string n = std::string("P") + config_.letter + std::to_string(pin);
  if (!labels_[pin].empty()) n += " (" + labels_[pin] + ")";
  return n;
}

uint32_t Gpio::committed() const { return regs_.get(kCr) & 0xFFu; }

bool Gpio::routed(unsigned pin, uint32_t function) const {
  const uint32_t bit = 1u << pin;
  return (regs_.get(kAfsel) & bit) && (regs_.get(kDen) & bit) &&
         ((regs_.get(kPctl) >> (4 * pin)) & 0xFu) == function;
}

std::string Gpio::routingProblem(unsigned pin, uint32_t function) const {
  const uint32_t bit = 1u << pin;
  std::string p;
  auto add = [&](const std::string& s) { p += (p.empty() ? "" : ", ") + s; };
  if (!(regs_.get(kAfsel) & bit)) add("GPIOAFSEL bit " + std::to_string(pin) + " is 0");
  const uint32_t f = (regs_.get(kPctl) >> (4 * pin)) & 0xFu;
  if (f != function)
    add("GPIOPCTL selects function " + std::to_string(f) + ", not " + std::to_string(function));
  if (!(regs_.get(kDen) & bit)) add("GPIODEN bit " + std::to_string(pin) + " is 0");
  return pinName(pin) + ": " + p;
}

uint32_t Gpio::drivenHigh() const {
  const uint32_t gpio_out = regs_.get(kDir) & regs_.get(kDen) & ~regs_.get(kAfsel) & config_.pins;
  return gpio_out & data_ & ~regs_.get(kOdr);
}

// Pins a plain GPIO output drives (open drain drives only its low level).
uint32_t Gpio::floating() const {
  const uint32_t den = regs_.get(kDen), afsel = regs_.get(kAfsel);
  const uint32_t out = regs_.get(kDir) & den & ~afsel & config_.pins;
  const uint32_t driving = out & ~(regs_.get(kOdr) & data_);
  const uint32_t peripheral = afsel & den;
  const uint32_t held =
      driving | peripheral | external_low_ | external_high_ | regs_.get(kPur) | regs_.get(kPdr);
  return config_.pins & ~held;
}

uint32_t Gpio::levels() const {
  const uint32_t den = regs_.get(kDen), afsel = regs_.get(kAfsel);
  const uint32_t out = regs_.get(kDir) & den & ~afsel & config_.pins;
  const uint32_t driving = out & ~(regs_.get(kOdr) & data_);
  // Below a driven output: a peripheral driving high, then what the board
  // wires to the pin, then the pull-up; anything else reads 0.
  uint32_t rest = config_.pins & ~driving;
  const uint32_t by_peripheral = rest & afsel & den & peripheral_high_;
  rest &= ~by_peripheral;
  rest &= ~external_low_;
  const uint32_t by_board = rest & external_high_;
  rest &= ~external_high_;
  const uint32_t by_pullup = rest & regs_.get(kPur);
  return (driving & data_) | by_peripheral | by_board | by_pullup;
}

void Gpio::setExternal(unsigned pin, External e) {
  const uint32_t bit = 1u << pin;
  external_low_ &= ~bit;
  external_high_ &= ~bit;
  if (e == External::PulledToGround) external_low_ |= bit;
  if (e == External::DrivenHigh) external_high_ |= bit;
  changed();
}

uint32_t Gpio::readData(uint32_t mask_bits, bool report) {
  const uint32_t den = regs_.get(kDen);
  const uint32_t lv = levels();
  if (report && (mask_bits & labelled_) != 0) {
    // Reported once per pin: a read of a labelled pin that is off or floats.
    const uint32_t off = ~den & mask_bits & labelled_ & ~warned_off_;
    const uint32_t floats = den & floating() & mask_bits & labelled_ & ~warned_floating_;
    for (unsigned pin = 0; pin < 8 && (off | floats) != 0; ++pin) {
      const uint32_t bit = 1u << pin;
      if (off & bit) {
        warned_off_ |= bit;
        host().warn(pinName(pin) + " read while its digital function is off (GPIODEN bit " +
                    std::to_string(pin) + " = 0): it reads 0" + host().where());
      } else if (floats & bit) {
        warned_floating_ |= bit;
        host().warn(
            pinName(pin) +
            " floats: the button is released and neither pull-up nor pull-down is on; it reads 0" +
            host().where());
      }
    }
  }
  // Only digitally enabled pins read their level; outputs read back the latch.
  const uint32_t gpio_out = regs_.get(kDir) & ~regs_.get(kAfsel);
  const uint32_t value = ((lv & ~gpio_out) | (data_ & gpio_out)) & den & config_.pins;
  return value & mask_bits;
}

std::optional<uint32_t> Gpio::peek(uint32_t offset) const {
  if (offset < 0x400) {
    const uint32_t den = regs_.get(kDen);
    const uint32_t gpio_out = regs_.get(kDir) & ~regs_.get(kAfsel);
    return ((levels() & ~gpio_out) | (data_ & gpio_out)) & den & config_.pins &
           ((offset >> 2) & 0xFFu);
  }
  if (!regs_.has(offset)) return std::nullopt;
  if (offset == kLock) return regs_.get(kLock);
  return regs_.get(offset);
}

bool Gpio::read(uint32_t offset, uint32_t* value) {
  if (offset < 0x400) {
    *value = readData((offset >> 2) & 0xFFu, true);
    return true;
  }
  if (!regs_.has(offset)) return false;
  *value = regs_.get(offset);
  return true;
}

bool Gpio::write(uint32_t offset, uint32_t value, uint32_t mask) {
  if (offset < 0x400) {
    // Address bits 9:2 select the bits a store changes; only pins that are
    // outputs at the time take it.
    const uint32_t m = (offset >> 2) & 0xFFu & mask & regs_.get(kDir);
    data_ = (data_ & ~m) | (value & m);
    changed();
    return true;
  }
  const RegisterDef* def = regs_.find(offset);
  if (def == nullptr) return false;
  const uint32_t bytes = mask;
  switch (offset) {
    case kLock:
      // The key unlocks the commit register; any other value locks it again.
      regs_.set(kLock, (bytes == 0xFFFFFFFFu && value == kUnlockKey) ? 0u : 1u);
      return true;
    case kCr: {
      if (regs_.get(kLock) != 0) {
        host().warn(name() + " GPIOCR store of " + hex8(value & 0xFF) +
                    " ignored: GPIOLOCK is locked (write 0x4c4f434b to GPIOLOCK first)" +
                    host().where());
        return true;
      }
      // Only the protected pins' bits are writable; the others read 1.
      const uint32_t m = config_.protected_pins & bytes;
      regs_.set(kCr, (regs_.get(kCr) & ~m) | (value & m));
      return true;
    }
    case kAfsel:
    case kPur:
    case kPdr:
    case kDen: {
      const uint32_t want = (regs_.get(offset) & ~bytes) | (value & bytes & 0xFFu);
      const uint32_t change = (want ^ regs_.get(offset)) & 0xFFu;
      const uint32_t refused = change & ~committed();
      if (refused != 0) {
        for (unsigned pin = 0; pin < 8; ++pin) {
          if (!((refused >> pin) & 1u)) continue;
          host().warn(
              name() + " " + def->name + " bit " + std::to_string(pin) +
              " not changed: " + pinName(pin) + " is locked (GPIOCR bit " + std::to_string(pin) +
              " = 0; unlock with 0x4c4f434b in GPIOLOCK and set the GPIOCR bit)" + host().where());
        }
      }
      const uint32_t applied = change & committed();
      uint32_t v = regs_.get(offset) ^ applied;
      regs_.set(offset, v);
      // A pull-up and a pull-down exclude each other.
      if (offset == kPur) regs_.set(kPdr, regs_.get(kPdr) & ~(v & applied));
      if (offset == kPdr) regs_.set(kPur, regs_.get(kPur) & ~(v & applied));
      changed();
      return true;
    }
    case kDr2r:
    case kDr4r:
    case kDr8r: {
      const uint32_t v = regs_.store(offset, value, bytes);
      const uint32_t set = value & bytes & 0xFFu & v;
      for (uint32_t other : {kDr2r, kDr4r, kDr8r}) {
        if (other != offset) regs_.set(other, regs_.get(other) & ~set);
      }
      return true;
    }
    default:
      if (def->writable == 0) {
        host().warnOnce(
            name() + ":ro" + std::to_string(offset),
            name() + " store to the read-only " + def->name + " ignored" + host().where());
        return true;
      }
      regs_.store(offset, value, bytes);
      if (offset == kDir || offset == kOdr || offset == kPctl || offset == kAmsel) changed();
      return true;
  }
}

}  // namespace huectl::sim
