#include "devices/gpio.h"

namespace huectl::sim {

namespace {

constexpr uint32_t kDir = 0x400, kIs = 0x404, kIbe = 0x408, kIev = 0x40C, kIm = 0x410, kRis = 0x414,
                   kMis = 0x418, kIcr = 0x41C, kAfsel = 0x420, kDr2r = 0x500, kDr4r = 0x504,
                   kDr8r = 0x508, kOdr = 0x50C, kPur = 0x510, kPdr = 0x514, kSlr = 0x518,
                   kDen = 0x51C, kLock = 0x520, kCr = 0x524, kAmsel = 0x528, kPctl = 0x52C;

// GPIODATA: address bits 9:2 select the bits an access sees.
constexpr Field DATA_MASK{"MASK", 2, 8};
namespace lock {
constexpr Field LOCK{"LOCK", 0, 32};
constexpr uint32_t kKey = 0x4C4F434B, kLocked = 1, kUnlocked = 0;
}  // namespace lock
// GPIOPCTL: a 4-bit port mux control field per pin.
constexpr Field kPmc[8] = {{"PMC0", 0, 4},  {"PMC1", 4, 4},  {"PMC2", 8, 4},  {"PMC3", 12, 4},
                           {"PMC4", 16, 4}, {"PMC5", 20, 4}, {"PMC6", 24, 4}, {"PMC7", 28, 4}};

std::vector<RegisterDef> registers(const Gpio::Config& c) {
  return {
      {kDir, "GPIODIR", 0x00, 0xFF},
      {kIs, "GPIOIS", 0x00, 0xFF},
      {kIbe, "GPIOIBE", 0x00, 0xFF},
      {kIev, "GPIOIEV", 0x00, 0xFF},
      {kIm, "GPIOIM", 0x00, 0xFF},
      {kRis, "GPIORIS", 0x00, 0},
      {kMis, "GPIOMIS", 0x00, 0},
      {kIcr, "GPIOICR", 0x00, 0xFF},
      {kAfsel, "GPIOAFSEL", c.afsel_reset, 0xFF},
      {kDr2r, "GPIODR2R", 0xFF, 0xFF},
      {kDr4r, "GPIODR4R", 0x00, 0xFF},
      {kDr8r, "GPIODR8R", 0x00, 0xFF},
      {kOdr, "GPIOODR", 0x00, 0xFF},
      {kPur, "GPIOPUR", 0x00, 0xFF},
      {kPdr, "GPIOPDR", 0x00, 0xFF},
      {kSlr, "GPIOSLR", 0x00, 0xFF},
      {kDen, "GPIODEN", 0x00, 0xFF},
      {kLock, "GPIOLOCK", lock::kLocked, 0, {lock::LOCK}},
      {kCr, "GPIOCR", static_cast<uint32_t>(0xFFu & ~c.protected_pins), 0},
      {kAmsel, "GPIOAMSEL", 0x00, 0xFF},
      {kPctl,
       "GPIOPCTL",
       c.pctl_reset,
       0xFFFFFFFF,
       {kPmc[0], kPmc[1], kPmc[2], kPmc[3], kPmc[4], kPmc[5], kPmc[6], kPmc[7]}},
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

Gpio::Gpio(const Config& config, DeviceContext& context)
    : Device(std::string("GPIO port ") + config.letter, 0x1000, registers(config), context),
      config_(config) {
  reset();
}

void Gpio::reset() {
  Device::reset();
  data_ = 0;
  warned_off_ = warned_floating_ = 0;
  edges_ = 0;
  sensed_ = inputs();
  changed();
}

uint32_t Gpio::inputs() const { return levels() & regs().get(kDen) & config_.pins; }

// TM4C123GH6PM data sheet, GPIO, "Interrupt Control" and GPIOIS, GPIOIBE,
// GPIOIEV: a pin senses edges or levels; both edges (GPIOIBE), else the
// rising edge or high level (GPIOIEV 1) or the falling edge or low level.
void Gpio::sense() {
  const uint32_t now = inputs();
  const uint32_t change = now ^ sensed_;
  sensed_ = now;
  const uint32_t is = regs().get(kIs), ibe = regs().get(kIbe), iev = regs().get(kIev);
  const uint32_t rising = change & now, falling = change & ~now;
  edges_ |= ~is & ((ibe & change) | (~ibe & ((iev & rising) | (~iev & falling)))) & 0xFFu;
  updateLine();
}

uint32_t Gpio::rawStatus() const {
  const uint32_t is = regs().get(kIs), iev = regs().get(kIev);
  const uint32_t level = is & ~(iev ^ sensed_);  // the level the pin senses is there
  return ((edges_ & ~is) | level) & config_.pins;
}

void Gpio::updateLine() {
  const bool level = (rawStatus() & regs().get(kIm)) != 0;
  if (level == line_) return;
  line_ = level;
  if (on_interrupt_) on_interrupt_(level);
}

std::string Gpio::registerName(uint32_t offset) const {
  return claims(offset) ? "GPIODATA" : Device::registerName(offset);
}

std::vector<RegisterDef> Gpio::viewRegisters() const {
  std::vector<RegisterDef> view = Device::viewRegisters();
  view.insert(view.begin(), RegisterDef{0x3FC, "GPIODATA", 0x00, 0xFF});
  return view;
}

std::string Gpio::pinName(unsigned pin) const {
  std::string n = std::string("P") + config_.letter + std::to_string(pin);
  if (!labels_[pin].empty()) n += " (" + labels_[pin] + ")";
  return n;
}

uint32_t Gpio::committed() const { return regs().get(kCr) & 0xFFu; }

bool Gpio::routed(unsigned pin, uint32_t function) const {
  const uint32_t bit = 1u << pin;
  return (regs().get(kAfsel) & bit) && (regs().get(kDen) & bit) &&
         regs().get(kPctl, kPmc[pin]) == function;
}

std::string Gpio::routingProblem(unsigned pin, uint32_t function) const {
  const uint32_t bit = 1u << pin;
  std::string p;
  auto add = [&](const std::string& s) { p += (p.empty() ? "" : ", ") + s; };
  if (!(regs().get(kAfsel) & bit)) add("GPIOAFSEL bit " + std::to_string(pin) + " is 0");
  const uint32_t f = regs().get(kPctl, kPmc[pin]);
  if (f != function)
    add("GPIOPCTL selects function " + std::to_string(f) + ", not " + std::to_string(function));
  if (!(regs().get(kDen) & bit)) add("GPIODEN bit " + std::to_string(pin) + " is 0");
  return pinName(pin) + ": " + p;
}

uint32_t Gpio::drivenHigh() const {
  const uint32_t gpio_out =
      regs().get(kDir) & regs().get(kDen) & ~regs().get(kAfsel) & config_.pins;
  return gpio_out & data_ & ~regs().get(kOdr);
}

// Pins a plain GPIO output drives (open drain drives only its low level).
uint32_t Gpio::floating() const {
  const uint32_t den = regs().get(kDen), afsel = regs().get(kAfsel);
  const uint32_t out = regs().get(kDir) & den & ~afsel & config_.pins;
  const uint32_t driving = out & ~(regs().get(kOdr) & data_);
  const uint32_t peripheral = afsel & den;
  const uint32_t held =
      driving | peripheral | external_low_ | external_high_ | regs().get(kPur) | regs().get(kPdr);
  return config_.pins & ~held;
}

uint32_t Gpio::levels() const {
  const uint32_t den = regs().get(kDen), afsel = regs().get(kAfsel);
  const uint32_t out = regs().get(kDir) & den & ~afsel & config_.pins;
  const uint32_t driving = out & ~(regs().get(kOdr) & data_);
  // Below a driven output: a peripheral driving high, then what the board
  // wires to the pin, then the pull-up; anything else reads 0.
  uint32_t rest = config_.pins & ~driving;
  const uint32_t by_peripheral = rest & afsel & den & peripheral_high_;
  rest &= ~by_peripheral;
  rest &= ~external_low_;
  const uint32_t by_board = rest & external_high_;
  rest &= ~external_high_;
  const uint32_t by_pullup = rest & regs().get(kPur);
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

// Only digitally enabled pins read their level; outputs read back the latch.
uint32_t Gpio::dataValue(uint32_t mask_bits) const {
  const uint32_t den = regs().get(kDen);
  const uint32_t gpio_out = regs().get(kDir) & ~regs().get(kAfsel);
  return ((levels() & ~gpio_out) | (data_ & gpio_out)) & den & config_.pins & mask_bits;
}

// Reported once per pin: a read of a labelled pin that is off or floats.
void Gpio::reportDataRead(uint32_t mask_bits) {
  if ((mask_bits & labelled_) == 0) return;
  const uint32_t den = regs().get(kDen);
  const uint32_t off = ~den & mask_bits & labelled_ & ~warned_off_;
  const uint32_t floats = den & floating() & mask_bits & labelled_ & ~warned_floating_;
  for (unsigned pin = 0; pin < 8 && (off | floats) != 0; ++pin) {
    const uint32_t bit = 1u << pin;
    if (off & bit) {
      warned_off_ |= bit;
      context().warn(pinName(pin) + " read while its digital function is off (GPIODEN bit " +
                     std::to_string(pin) + " = 0): it reads 0" + context().where());
    } else if (floats & bit) {
      warned_floating_ |= bit;
      context().warn(
          pinName(pin) +
          " floats: the button is released and neither pull-up nor pull-down is on; it reads 0" +
          context().where());
    }
  }
}

uint32_t Gpio::load(uint32_t offset) {
  if (!claims(offset)) return value(offset);
  const uint32_t mask_bits = DATA_MASK.get(offset);
  reportDataRead(mask_bits);
  return dataValue(mask_bits);
}

uint32_t Gpio::value(uint32_t offset) const {
  if (claims(offset)) return dataValue(DATA_MASK.get(offset));
  switch (offset) {
    case kRis: return rawStatus();
    case kMis: return rawStatus() & regs().get(kIm);
    case kIcr: return 0;
    default: return regs().get(offset);
  }
}

bool Gpio::storeChangesNothing(uint32_t offset, uint32_t value, uint32_t mask) const {
  if (!claims(offset)) return false;
  const uint32_t m = DATA_MASK.get(offset) & mask & regs().get(kDir);
  return (data_ & m) == (value & m);
}

bool Gpio::store(uint32_t offset, uint32_t value, uint32_t mask) {
  if (claims(offset)) {
    // Only pins that are outputs at the time take the store.
    const uint32_t m = DATA_MASK.get(offset) & mask & regs().get(kDir);
    data_ = (data_ & ~m) | (value & m);
    changed();
    return true;
  }
  const RegisterDef& def = *regs().find(offset);
  const uint32_t bytes = mask;
  switch (offset) {
    case kLock:
      // The key unlocks the commit register; any other value locks it again.
      regs().set(kLock, (bytes == 0xFFFFFFFFu && lock::LOCK.get(value) == lock::kKey)
                            ? lock::kUnlocked
                            : lock::kLocked);
      return true;
    case kCr: {
      if (regs().get(kLock) != lock::kUnlocked) {
        context().warn(name() + " GPIOCR store of " + hex8(value & 0xFF) +
                       " ignored: GPIOLOCK is locked (write 0x4c4f434b to GPIOLOCK first)" +
                       context().where());
        return true;
      }
      // Only the protected pins' bits are writable; the others read 1.
      const uint32_t m = config_.protected_pins & bytes;
      regs().set(kCr, (regs().get(kCr) & ~m) | (value & m));
      // TM4C123GH6PM data sheet, GPIO chapter, Register 19: GPIO Lock
      // (GPIOLOCK), offset 0x520, field LOCK (SPMS376E p. 684): writing any
      // value but the key, or writing GPIOCR, applies the lock again. One
      // key, one GPIOCR store.
      regs().set(kLock, lock::kLocked);
      return true;
    }
    case kAfsel:
    case kPur:
    case kPdr:
    case kDen: {
      const uint32_t want = (regs().get(offset) & ~bytes) | (value & bytes & 0xFFu);
      const uint32_t change = (want ^ regs().get(offset)) & 0xFFu;
      const uint32_t refused = change & ~committed();
      for (unsigned pin = 0; pin < 8 && refused != 0; ++pin) {
        if (!((refused >> pin) & 1u)) continue;
        context().warn(
            name() + " " + def.name + " bit " + std::to_string(pin) +
            " not changed: " + pinName(pin) + " is locked (GPIOCR bit " + std::to_string(pin) +
            " = 0; unlock with 0x4c4f434b in GPIOLOCK and set the GPIOCR bit)" + context().where());
      }
      const uint32_t applied = change & committed();
      const uint32_t v = regs().get(offset) ^ applied;
      regs().set(offset, v);
      // A pull-up and a pull-down exclude each other.
      if (offset == kPur) regs().set(kPdr, regs().get(kPdr) & ~(v & applied));
      if (offset == kPdr) regs().set(kPur, regs().get(kPur) & ~(v & applied));
      changed();
      return true;
    }
    case kDr2r:
    case kDr4r:
    case kDr8r: {
      // Selecting one drive strength deselects the other two.
      const uint32_t v = regs().store(offset, value, bytes);
      const uint32_t set = value & bytes & 0xFFu & v;
      for (uint32_t other : {kDr2r, kDr4r, kDr8r}) {
        if (other != offset) regs().set(other, regs().get(other) & ~set);
      }
      return true;
    }
    case kDir:
    case kOdr:
    case kPctl:
    case kAmsel:
      regs().store(offset, value, bytes);
      changed();
      return true;
    case kIs:
    case kIbe:
    case kIev:
    case kIm:
      // A change of sense is no edge; edges latched on pins now sensing
      // levels are forgotten.
      regs().store(offset, value, bytes);
      if (offset == kIs) edges_ &= ~regs().get(kIs);
      updateLine();
      return true;
    case kIcr:  // write 1 to clear the latched edges
      edges_ &= ~(value & bytes & 0xFFu);
      updateLine();
      return true;
    default: return false;
  }
}

}  // namespace huectl::sim
