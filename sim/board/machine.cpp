// The TM4C123GH6PM as this board uses it, stated as data: which models sit
// at which apertures behind which gates, which software-reset lines reset
// them, what the board wires to the pins, and the serial line to the PC.
#include "board/machine.h"

#include <elf.h>

#include <algorithm>
#include <cstring>

namespace huectl::sim {

using namespace memory;

const char* colorName(uint32_t led_value) {
  switch (led_value & 0x0Eu) {
    case 0x00: return "dark";
    case 0x08: return "green";
    case 0x04: return "blue";
    case 0x0C: return "cyan";
    case 0x02: return "red";
    case 0x0A: return "yellow";
    case 0x06: return "magenta";
    case 0x0E: return "white";
    default: return "dark";
  }
}

namespace {

constexpr uint32_t kResetClockHz = 16000000;  // PIOSC, the clock after reset

// Data sheet, "GPIO Pins With Special Considerations": PA0/PA1 default to
// UART0 in PCTL (0x1) and PA2-PA5 to SSI0 (0x2), with AFSEL and DEN clear;
// PF0 is the NMI pin, locked at reset (GPIOCR reset 0xFE).
constexpr Gpio::Config kPortA = {'A', 0xFF, 0x00, 0x00, 0x00222211};
constexpr Gpio::Config kPortF = {'F', 0x1F, 0x01, 0x00, 0x00000000};
constexpr unsigned kPortAIndex = 0, kPortFIndex = 5;  // bit in RCGCGPIO, SRGPIO, GPIOHBCTL

// Interrupt lines (data sheet, Table 2-9): the IRQ each block drives.
constexpr unsigned kIrqGpioA = 0, kIrqGpioF = 30, kIrqUart0 = 5;
// The general-purpose timers: base, and the IRQs of timer A and timer B.
struct TimerBlock {
  uint32_t base;
  unsigned irq_a, irq_b;
};
constexpr TimerBlock kTimers[6] = {{0x40030000, 19, 20}, {0x40031000, 21, 22},
                                   {0x40032000, 23, 24}, {0x40033000, 35, 36},
                                   {0x40034000, 70, 71}, {0x40035000, 92, 93}};
constexpr TimerBlock kWideTimers[6] = {{0x40036000, 94, 95},   {0x40037000, 96, 97},
                                       {0x4004C000, 98, 99},   {0x4004D000, 100, 101},
                                       {0x4004E000, 102, 103}, {0x4004F000, 104, 105}};

// The system control space: SysTick and the NVIC, and the system control
// block around them (an access the first two do not take reaches it).
constexpr uint32_t kScsBase = 0xE000E000, kSysTickBase = 0xE000E010;

// The LED on PF1 (red), PF2 (blue), PF3 (green); 1 = lit.
constexpr uint32_t kLedPins = 0x0E;
constexpr uint32_t kPortFPins = 0x1F;  // PF0-PF4
// The buttons pull their pins to ground while pressed.
struct ButtonPin {
  Button button;
  unsigned pin;
  const char* label;
};
constexpr ButtonPin kButtons[] = {{Button::Sw1, 4, "SW1"}, {Button::Sw2, 0, "SW2"}};

// The serial line to the PC: UART0 on PA0 (U0Rx) and PA1 (U0Tx), port mux
// function 1; the PC's transmit line idles high.
constexpr unsigned kU0Rx = 0, kU0Tx = 1, kUartFunction = 1;

// The four MMIO regions of the core's address space.
constexpr std::array<std::pair<uint32_t, uint32_t>, 4> kMmio = {{
    {kSramAliasBase, kSramAliasSize},
    {kPeriphBase, kPeriphSize},
    {kPeriphAliasBase, kPeriphAliasSize},
    {kPpbBase, kPpbSize},
}};

// splitmix64: seeded power-on contents of SRAM.
uint64_t splitmix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

Machine::Machine(const elf::ElfImage& image, const Config& config)
    : config_(config),
      diagnostics_(image, model_, memory_, cpu_),
      executor_(cpu_, model_, memory_, diagnostics_, scheduler_, events_, kResetClockHz),
      bus_(*this, memory_.sram.data()),
      sysctl_(*this),
      port_a_(kPortA, *this),
      port_f_(kPortF, *this),
      uart0_("UART0", *this,
             Uart::Wiring{
                 [this] {
                   return sysctl_.clocked(SysCtl::Family::Uart, 0) &&
                          !sysctl_.inReset(SysCtl::Family::Uart, 0);
                 },
                 [this] { return sysctl_.systemClockHz(); },
                 [this](bool transmit) { return serialPinProblem(transmit); },
                 [this](bool asserted) { exceptions_.setLine(kIrqUart0, asserted); },
             },
             config.pc_baud == 0 ? 115200 : config.pc_baud),
      systick_(*this, SysTick::Wiring{[this] { exceptions_.setPending(exception::kSysTick); }}),
      nvic_(*this, exceptions_),
      scb_(*this, exceptions_, Scb::Wiring{[this] {
        return Exceptions::Masks{(cpu_.reg(Reg::Primask) & 1u) != 0,
                                 (cpu_.reg(Reg::Faultmask) & 1u) != 0,
                                 static_cast<uint8_t>(cpu_.reg(Reg::Basepri))};
      }}) {
  for (const bool wide : {false, true}) {
    for (unsigned n = 0; n < 6; ++n) {
      const TimerBlock& t = (wide ? kWideTimers : kTimers)[n];
      timers_.push_back(std::make_unique<GpTimer>(
          GpTimer::Config{n, wide}, *this, GpTimer::Wiring{[this, t](unsigned half, bool asserted) {
            exceptions_.setLine(half == 0 ? t.irq_a : t.irq_b, asserted);
          }}));
    }
  }
  wire();
}

void Machine::wire() {
  cpu_.mapMemory(kFlashBase, kFlashSize, memory_.flash.data(), false);
  cpu_.mapDataMemory(kSramBase, kSramSize, memory_.sram.data());
  for (size_t i = 0; i < kMmio.size(); ++i) {
    mmio_[i] = MmioRegion{this, kMmio[i].first};
    cpu_.mapMmio(kMmio[i].first, kMmio[i].second, &Machine::mmioRead, &Machine::mmioWrite,
                 &mmio_[i]);
  }

  // The peripherals: each model with the clock gate and software-reset line
  // it sits behind (system control and the system control block have none)
  // and the apertures where the bus reaches it.
  using F = SysCtl::Family;
  using A = Aperture;
  peripherals_ = {
      {&sysctl_, std::nullopt, {{0x400FE000, A::Only}}},
      {&port_a_, Line{F::Gpio, kPortAIndex}, {{0x40004000, A::Apb}, {0x40058000, A::Ahb}}},
      {&port_f_, Line{F::Gpio, kPortFIndex}, {{0x40025000, A::Apb}, {0x4005D000, A::Ahb}}},
      {&uart0_, Line{F::Uart, 0}, {{0x4000C000, A::Only}}},
      {&systick_, std::nullopt, {{kSysTickBase, A::Only}}},
      {&nvic_,
       std::nullopt,
       {{Nvic::kBase, A::Only, 0, Nvic::kRegistersSize}, {Nvic::kBase, A::Only, Nvic::kStir, 4}}},
      {&scb_, std::nullopt, {{kScsBase, A::Only}}},
  };
  for (unsigned i = 0; i < timers_.size(); ++i) {
    const bool wide = i >= 6;
    const unsigned n = i % 6;
    peripherals_.push_back({timers_[i].get(),
                            Line{wide ? F::WideTimer : F::Timer, n},
                            {{(wide ? kWideTimers : kTimers)[n].base, A::Only}}});
  }
  for (const Peripheral& p : peripherals_) {
    for (const Window& w : p.apertures) {
      Bus::Gate g;
      if (p.line) g = [this, line = *p.line, ap = w.aperture] { return gate(line, ap); };
      bus_.attach(p.device, w.base, std::move(g), w.from, w.size);
    }
  }
  sysctl_.onBlockReset([this](F family, unsigned n) {
    for (const Peripheral& p : peripherals_) {
      if (p.line && p.line->family == family && p.line->n == n) p.device->reset();
    }
  });
  sysctl_.onClockChange([this] {
    executor_.changeClock(sysctl_.systemClockHz(), sysctl_.clockRemark());
    // The models that count system clocks put their events at new times.
    systick_.clockChanged();
    for (const auto& t : timers_) t->clockChanged();
  });
  executor_.setChecks({[this] { return scb_.fpuEnabled(); }, [this] { return scb_.cpacr(); }});
  executor_.setExact(config_.exact);
  scb_.onCpacrWrite([this](uint32_t value, bool grants) { executor_.cpacrWritten(value, grants); });

  // What the board wires to the pins: the buttons to ground when pressed,
  // the PC's transmit line (idle high) to U0Rx; U0Tx idles high (mark).
  for (const ButtonPin& b : kButtons) port_f_.setPinLabel(b.pin, b.label);
  port_a_.setExternal(kU0Rx, Gpio::External::DrivenHigh);
  port_a_.setPeripheralLevel(kU0Tx, true);
  port_a_.setPeripheralLevel(kU0Rx, true);
  port_f_.setChangeHandler([this] { onPortFChange(); });
  port_a_.setInterruptLine([this](bool asserted) { exceptions_.setLine(kIrqGpioA, asserted); });
  port_f_.setInterruptLine([this](bool asserted) { exceptions_.setLine(kIrqGpioF, asserted); });
}

std::string Machine::gate(Line line, Aperture aperture) const {
  const SysCtl::Family family = line.family;
  const unsigned n = line.n;
  // Open, the common case: nothing built, nothing allocated.
  if (sysctl_.ready(family, n) && (family != SysCtl::Family::Gpio || aperture == Aperture::Only ||
                                   sysctl_.gpioOnAhb(n) == (aperture == Aperture::Ahb)))
    return {};
  const std::string bit = std::to_string(n);
  if (family == SysCtl::Family::Timer || family == SysCtl::Family::WideTimer) {
    const bool wide = family == SysCtl::Family::WideTimer;
    const std::string t = (wide ? "wide timer " : "timer ") + bit;
    if (!sysctl_.clocked(family, n)) {
      // Timers 0-3 also have their legacy gates in RCGC1 bits 16-19.
      const std::string legacy = !wide && n < 4 ? " = RCGC1 bit " + std::to_string(16 + n) : "";
      return "the " + t + " clock is off (" + (wide ? "RCGCWTIMER" : "RCGCTIMER") + " bit " + bit +
             legacy + " = 0)";
    }
    if (sysctl_.inReset(family, n))
      return t + " is held in reset (" + (wide ? "SRWTIMER" : "SRTIMER") + " bit " + bit + " = 1)";
    if (!sysctl_.ready(family, n)) return settling(t, wide ? "PRWTIMER" : "PRTIMER", family, n);
    return "";
  }
  if (family == SysCtl::Family::Uart) {
    const std::string u = "UART" + bit;
    if (!sysctl_.clocked(family, n))
      return "the " + u + " clock is off (RCGCUART bit " + bit + " = RCGC1 bit " + bit + " = 0)";
    if (sysctl_.inReset(family, n)) return u + " is held in reset (SRUART bit " + bit + " = 1)";
    if (!sysctl_.ready(family, n)) return settling(u, "PRUART", family, n);
    return "";
  }
  const std::string p = std::string("port ") + static_cast<char>('A' + n);
  if (!sysctl_.clocked(family, n))
    return "the GPIO " + p + " clock is off (RCGCGPIO bit " + bit + " = RCGC2 bit " + bit + " = 0)";
  if (sysctl_.inReset(family, n))
    return "GPIO " + p + " is held in reset (SRGPIO bit " + bit + " = 1)";
  if (!sysctl_.ready(family, n)) return settling("GPIO " + p, "PRGPIO", family, n);
  const bool on_ahb = sysctl_.gpioOnAhb(n);
  if (on_ahb && aperture == Aperture::Apb)
    return "GPIO " + p + " is switched to its AHB aperture (GPIOHBCTL bit " + bit + " = 1)";
  if (!on_ahb && aperture == Aperture::Ahb)
    return "GPIO " + p + " is on its APB aperture (GPIOHBCTL bit " + bit + " = 0)";
  return "";
}

std::string Machine::settling(const std::string& block, const char* ready_register,
                              SysCtl::Family family, unsigned n) const {
  return "the " + block + " clock has run " + std::to_string(sysctl_.cyclesSinceGate(family, n)) +
         " of the " + std::to_string(SysCtl::kGateSettleCycles) +
         " system clocks the data sheet asks for between its RCGC store and the first access (" +
         ready_register + " bit " + std::to_string(n) + " reads 1 once they have passed)";
}

std::string Machine::serialPinProblem(bool transmit) const {
  if (!sysctl_.clocked(SysCtl::Family::Gpio, kPortAIndex))
    return "the GPIO port A clock is off (RCGCGPIO bit 0 = 0), so PA0/PA1 are not connected";
  const unsigned pin = transmit ? kU0Tx : kU0Rx;
  if (port_a_.routed(pin, kUartFunction)) return "";
  return std::string(transmit ? "PA1 is not routed to U0Tx: " : "PA0 is not routed to U0Rx: ") +
         port_a_.routingProblem(pin, kUartFunction);
}

void Machine::onPortFChange() {
  const uint32_t led = port_f_.drivenHigh() & kLedPins;
  const uint32_t pins = port_f_.levels() & kPortFPins;
  if (pins != pins_) {
    pins_ = pins;
    Event e;
    e.kind = Event::Kind::Pins;
    e.value = pins;
    emit(std::move(e));
  }
  if (led != led_) {
    led_ = led;
    Event e;
    e.kind = Event::Kind::Led;
    e.value = led;
    e.text = colorName(led);
    emit(std::move(e));
  }
}

uint32_t Machine::pinLevels() const { return port_f_.levels() & kPortFPins; }

void Machine::frameToBoard(uint8_t byte, uint32_t rx_error_flags) {
  uart0_.receive(byte, rx_error_flags);
}

void Machine::setButtonContact(Button button, bool pressed) {
  for (const ButtonPin& b : kButtons) {
    if (b.button == button)
      port_f_.setExternal(b.pin, pressed ? Gpio::External::PulledToGround : Gpio::External::None);
  }
}

bool Machine::flash(uint64_t ram_seed, std::string* error) {
  const elf::ElfImage& image = diagnostics_.image();
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;  // the caller names the file
    return false;
  };
  // The file part of every PT_LOAD segment at its load address (the loader
  // has checked that each fits the flash).
  bool loaded = false;
  for (const elf::Segment& seg : image.loadSegments()) {
    if (seg.bytes.empty()) continue;
    if (seg.paddr + seg.bytes.size() > kFlashSize) {
      return fail("segment at load address " + hex32(static_cast<uint32_t>(seg.paddr)) + " (" +
                  std::to_string(seg.bytes.size()) + " bytes) lies outside the 256-KiB flash");
    }
    std::memcpy(memory_.flash.data() + seg.paddr, seg.bytes.data(), seg.bytes.size());
    loaded = true;
  }
  if (!loaded) return fail("no loadable segment");
  flashed_ = memory_.flash;
  for (const elf::Section& s : image.sections()) {
    if (!(s.flags & SHF_ALLOC) || s.type == SHT_NOBITS || s.size == 0) continue;
    const std::optional<uint64_t> lma = image.loadAddress(s);
    if (!lma || *lma >= kFlashSize) continue;
    image_ranges_.emplace_back(
        static_cast<uint32_t>(*lma),
        static_cast<uint32_t>(std::min<uint64_t>(*lma + s.size, kFlashSize)));
  }
  if (image_ranges_.empty()) image_ranges_.emplace_back(0, kFlashSize);  // no section headers
  // SRAM holds random bytes at power-on.
  uint64_t state = ram_seed;
  for (size_t i = 0; i < memory_.sram.size(); i += 8) {
    const uint64_t r = splitmix(state);
    std::memcpy(memory_.sram.data() + i, &r, 8);
  }
  startCore();
  return true;
}

// The core leaves reset: the stack pointer from word 0 of the vector table,
// the reset handler from word 1.
void Machine::startCore() {
  uint32_t sp = 0, reset = 0;
  std::memcpy(&sp, memory_.flash.data(), 4);
  std::memcpy(&reset, memory_.flash.data() + 4, 4);
  cpu_.setReg(Reg::Sp, sp & ~3u);
  const uint32_t pc = reset & ~1u;
  cpu_.setReg(Reg::Pc, pc);
  std::string start_fault;
  if ((reset & 1u) == 0) {
    start_fault = "the reset vector (word 1 of the vector table) is " + hex32(reset) +
                  " with bit 0 clear: the core takes an INVSTATE fault at reset and locks up";
  } else if (regionOf(pc) != Region::Flash && regionOf(pc) != Region::Sram) {
    start_fault =
        "the reset vector " + hex32(reset) + " points outside flash and SRAM: the core locks up";
  }
  executor_.reset(sp & ~3u, start_fault);
}

void Machine::reset() {
  executor_.leaveAccess();
  for (const Peripheral& p : peripherals_) p.device->reset();
  executor_.changeClock(sysctl_.systemClockHz(), "");
  // The core's reset values (ARMv7-M): Thumb state, no masks, main stack,
  // privileged, LR unknown (all ones, as the core leaves it).
  cpu_.setReg(Reg::Xpsr, 1u << 24);
  for (Reg r : {Reg::Primask, Reg::Basepri, Reg::Faultmask, Reg::Control}) cpu_.setReg(r, 0);
  cpu_.setReg(Reg::Lr, 0xFFFFFFFFu);
  startCore();
}

bool Machine::flashHoldsImage() const {
  for (const auto& [begin, end] : image_ranges_) {
    if (!std::equal(memory_.flash.begin() + begin, memory_.flash.begin() + end,
                    flashed_.begin() + begin))
      return false;
  }
  return true;
}

ChipInfo Machine::describe() const {
  ChipInfo chip;
  chip.name = "TM4C123GH6PM";
  // A Cortex-M4F r0p1 (CPUID 0x410FC241) with the MPU, three priority bits.
  chip.cpu = "CM4";
  chip.cpu_revision = "r0p1";
  chip.fpu = true;
  chip.mpu = true;
  chip.nvic_priority_bits = 3;
  using K = MemoryRange::Kind;
  // The flash erases in 1-KiB blocks (the data sheet's flash memory chapter).
  chip.memory = {
      {K::Flash, "flash", kFlashBase, kFlashSize, 1024},
      {K::Sram, "SRAM", kSramBase, kSramSize, 0},
      {K::BitBand, "SRAM bit-band alias", kSramAliasBase, kSramAliasSize, 0},
      {K::Peripherals, "peripherals", kPeriphBase, kPeriphSize, 0},
      {K::BitBand, "peripheral bit-band alias", kPeriphAliasBase, kPeriphAliasSize, 0},
      {K::PrivatePeripherals, "private peripheral bus", kPpbBase, kPpbSize, 0},
  };
  // The Cortex-M4's debug unit as the chip has it: the flash patch and
  // breakpoint unit with six instruction comparators for the code region,
  // the data watchpoint unit with four comparators of up to 32 KiB each.
  chip.breakpoint_comparators = 6;
  chip.breakpoint_limit = 0x20000000;
  chip.watchpoint_comparators = 4;
  chip.watchpoint_max_size = 0x8000;
  for (const Peripheral& p : peripherals_) {
    PeripheralInfo info;
    info.name = p.device->name();
    info.size = p.device->size();
    for (const Window& w : p.apertures) {
      // A model reached through more than one window at a base (the NVIC
      // and its STIR) is one block there.
      const auto same = [&w](const PeripheralInfo::Aperture& a) { return a.base == w.base; };
      if (std::find_if(info.apertures.begin(), info.apertures.end(), same) != info.apertures.end())
        continue;
      info.apertures.push_back({w.base, w.aperture == Aperture::Apb   ? "APB"
                                        : w.aperture == Aperture::Ahb ? "AHB"
                                                                      : ""});
    }
    std::vector<RegisterDef> defs = p.device->viewRegisters();
    std::sort(defs.begin(), defs.end(),
              [](const RegisterDef& a, const RegisterDef& b) { return a.offset < b.offset; });
    for (const RegisterDef& d : defs) {
      RegisterInfo r{d.name, d.offset, d.reset, d.writable, {}};
      for (const Field& f : d.fields) r.fields.push_back({f.name, f.lsb, f.width, f.modelled});
      info.registers.push_back(std::move(r));
    }
    chip.peripherals.push_back(std::move(info));
  }
  return chip;
}

// The one trampoline from the core to the bus per access.
uint64_t Machine::mmioRead(uc_struct*, uint64_t offset, unsigned size, void* user) {
  auto* r = static_cast<MmioRegion*>(user);
  const uint32_t address = r->base + static_cast<uint32_t>(offset);
  const uint32_t v = r->machine->bus_.read(address, size);
  if (r->machine->executor_.watchingIdle()) r->machine->observeLoad(address, size);
  return v;
}

void Machine::mmioWrite(uc_struct*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  auto* r = static_cast<MmioRegion*>(user);
  const uint32_t address = r->base + static_cast<uint32_t>(offset);
  if (r->machine->executor_.watchingIdle())
    r->machine->observeStore(address, size, static_cast<uint32_t>(value));
  r->machine->bus_.write(address, size, static_cast<uint32_t>(value));
}

void Machine::observeLoad(uint32_t address, unsigned size) {
  executor_.idleLoad(bus_.loadSteadyUntil(address, size));
}

void Machine::observeStore(uint32_t address, unsigned size, uint32_t value) {
  executor_.idleStore(bus_.storeChangesNothing(address, size, value));
}

}  // namespace huectl::sim
