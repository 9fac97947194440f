// The virtual board: the core, the memory map, the peripheral models and
// virtual time, put together behind huectl::sim::Board.
#include "huectl/sim/board.h"

#include <elf.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>

#include "core/bus.h"
#include "core/cpu.h"
#include "core/cycle_model.h"
#include "core/scheduler.h"
#include "devices/gpio.h"
#include "devices/scb.h"
#include "devices/sysctl.h"
#include "devices/uart.h"
#include "huectl/elf_image.h"

namespace huectl::sim {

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
constexpr uint32_t kPinSw1 = 4, kPinSw2 = 0;

// splitmix64: seeded power-on contents of SRAM.
uint64_t splitmix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

const char* exceptionName(uint32_t n) {
  // QEMU's ARM exception numbers, as unicorn reports them.
  switch (n) {
    case 1: return "usage fault: undefined instruction";
    case 2: return "SVC exception (the firmware installs no handler)";
    case 3: return "bus fault on instruction fetch";
    case 4: return "bus fault on data access";
    case 5: return "interrupt";
    case 7: return "breakpoint (BKPT) with no debugger attached";
    case 8: return "exception return";
    case 17: return "usage fault: coprocessor instruction while the coprocessor is disabled (NOCP)";
    case 18:
      return "usage fault: invalid state (a branch to an address with bit 0 clear, INVSTATE)";
    case 19: return "usage fault: stack overflow";
    case 21: return "usage fault: lazy state preservation error";
    case 22: return "usage fault: unaligned access";
    case 23: return "usage fault: division by zero";
    default: return "processor exception";
  }
}

}  // namespace

class BoardImpl final : public Board, public BusHost {
 public:
  BoardImpl(elf::ElfImage image, const Options& options)
      : image_(std::move(image)),
        options_(options),
        flash_(Bus::kFlashSize, 0xFF),
        sram_(Bus::kSramSize),
        bus_(*this),
        sysctl_(*this),
        port_a_(Gpio::portA(), *this),
        port_f_(Gpio::portF(), *this),
        uart_(*this, sysctl_, port_a_, options.host_baud == 0 ? 115200 : options.host_baud),
        scb_(*this),
        flash_index_(Bus::kFlashSize / 2, -1) {}

  bool init(std::string* error);

  // Board
  void onEvent(std::function<void(const Event&)> sink) override { sink_ = std::move(sink); }
  void sendByte(uint8_t byte, uint32_t rx_error_flags) override;
  size_t pendingTx() const override { return host_pending_; }
  void setButton(Button button, bool pressed) override;
  bool runUntil(uint64_t time_ns) override;
  uint64_t nowNs() const override { return sched_.running() ? sched_.current() : cpuNs(); }
  bool stopped() const override { return stopped_; }
  const std::string& stopReason() const override { return stop_reason_; }
  uint32_t ledValue() const override { return led_; }
  uint32_t clockHz() const override { return clock_hz_; }
  Stats stats() const override;
  std::optional<uint32_t> symbolAddress(const std::string& name) const override;
  std::optional<int64_t> readVariable(const std::string& name) const override {
    return readVariable(name, false);
  }
  std::optional<int64_t> readVariable(const std::string& name, bool sign_extend) const override;
  uint32_t readMemory32(uint32_t address) const override;
  std::vector<uint8_t> readMemory(uint32_t address, size_t length) const override;
  uint32_t readRegister(int uc_arm_reg) const override { return cpu_.reg(uc_arm_reg); }
  uint32_t peekRegister(uint32_t address) const override { return bus_.peek(address).value_or(0); }
  uint32_t pinLevels() const override { return port_f_.levels() & 0x1Fu; }
  bool buttonPressed(Button button) const override {
    return pressed_[button == Button::Sw1 ? 0 : 1];
  }

  // DeviceHost / BusHost
  void emit(Event event) override;
  void warn(const std::string& text) override;
  void warnOnce(const std::string& key, const std::string& text) override;
  void fault(const std::string& text) override;
  std::string where() override;
  Scheduler& scheduler() override { return sched_; }
  void clockChanged() override;
  bool strict() const override { return options_.strict; }
  bool beginAccess(uint32_t address, unsigned size, bool write) override;
  uint8_t* sram() override { return sram_.data(); }

 private:
  struct Region {
    BoardImpl* board;
    uint32_t base;
  };

  elf::ElfImage image_;
  Options options_;
  std::vector<uint8_t> flash_;
  std::vector<uint8_t> sram_;
  Cpu cpu_;
  CycleModel model_;
  Scheduler sched_;
  Bus bus_;
  SysCtl sysctl_;
  Gpio port_a_;
  Gpio port_f_;
  Uart uart_;
  Scb scb_;
  std::array<Region, 4> regions_{};

  // Virtual time: cycles at the current clock since the last clock change.
  uint64_t cycles_ = 0;
  uint64_t base_cycles_ = 0;
  uint64_t base_ns_ = 0;
  uint32_t clock_hz_ = kResetClockHz;
  uint64_t stop_cycles_ = 0;
  uint64_t run_target_ns_ = 0;
  uint64_t instructions_ = 0;

  // Translated blocks, decoded once (flash) and looked up by address.
  std::vector<int32_t> flash_index_;
  std::vector<BlockInfo> blocks_;
  BlockInfo scratch_;
  uint8_t prev_mode_ = 0;  // how the previous block ended (BlockInfo::end_mode)
  bool prev_indirect_ = false;
  uint32_t prev_fallthrough_ = 0;
  uint32_t cur_block_ = 0, cur_size_ = 0;
  bool read_sp_next_ = false;
  uint32_t lowest_sp_ = 0;

  // The access being handled, for reports.
  bool in_access_ = false;
  uint32_t access_address_ = 0;

  uint32_t pc_ = 0;
  bool stopped_ = false;
  std::string stop_reason_;
  std::string start_fault_;
  std::vector<Event> pending_;
  std::function<void(const Event&)> sink_;
  std::set<std::string> warned_;
  uint32_t led_ = 0;
  uint32_t pins_ = 0;
  bool pressed_[2] = {false, false};
  uint64_t button_events_ = 0;
  uint64_t line_free_ns_ = 0;
  uint64_t host_frame_ns_ = 0;
  size_t host_pending_ = 0;

  uint64_t cpuNs() const {
    const unsigned __int128 d =
        static_cast<unsigned __int128>(cycles_ - base_cycles_) * 1000000000ull;
    return base_ns_ + static_cast<uint64_t>(d / clock_hz_);
  }
  uint64_t cyclesAt(uint64_t t) const {
    if (t <= base_ns_) return base_cycles_;
    const unsigned __int128 n = static_cast<unsigned __int128>(t - base_ns_) * clock_hz_;
    return base_cycles_ + static_cast<uint64_t>((n + 999999999ull) / 1000000000ull);
  }

  void flush();
  void onBlock(uint32_t address, uint32_t size);
  const BlockInfo& block(uint32_t address, uint32_t size);
  const BlockInfo& decodeBlock(uint32_t address, uint32_t size);
  void onMemoryFault(Cpu::Access access, uint32_t address, unsigned size, bool write_protect);
  void onException(uint32_t number);
  void onPinsChanged();
  const uint8_t* codeAt(uint32_t address, uint32_t size) const;
  uint32_t locateAccess(uint32_t address) const;
  std::string describePc(uint32_t pc) const;
  // A defined function or variable of the image, by name.
  std::optional<elf::Symbol> programSymbol(const std::string& name) const;
  std::string gpioGate(const Gpio& port, bool ahb) const;

  static void blockThunk(uc_struct*, uint64_t address, uint32_t size, void* user) {
    static_cast<BoardImpl*>(user)->onBlock(static_cast<uint32_t>(address), size);
  }
  static uint32_t mmioRead(void* user, uint32_t offset, unsigned size) {
    auto* r = static_cast<Region*>(user);
    return r->board->bus_.read(r->base + offset, size);
  }
  static void mmioWrite(void* user, uint32_t offset, unsigned size, uint32_t value) {
    auto* r = static_cast<Region*>(user);
    r->board->bus_.write(r->base + offset, size, value);
  }
};

bool BoardImpl::init(std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = image_.path().string() + ": " + why;
    return false;
  };
  if (image_.elfClass() != ELFCLASS32) return fail("not a 32-bit ELF image");
  if (image_.machine() != EM_ARM) return fail("not an ARM image");
  if (image_.type() != ET_EXEC) return fail("not an executable (linked) image");
  // Flash the image: the file part of every PT_LOAD segment at its load address.
  bool loaded = false;
  for (const elf::Segment& seg : image_.loadSegments()) {
    if (seg.bytes.empty()) continue;
    if (seg.paddr + seg.bytes.size() > Bus::kFlashSize) {
      return fail("segment at load address " + hex32(static_cast<uint32_t>(seg.paddr)) + " (" +
                  std::to_string(seg.bytes.size()) + " bytes) lies outside the 256-KiB flash");
    }
    std::memcpy(flash_.data() + seg.paddr, seg.bytes.data(), seg.bytes.size());
    loaded = true;
  }
  if (!loaded) return fail("no loadable segment");
  // SRAM holds random bytes at power-on.
  uint64_t state = options_.ram_seed;
  for (size_t i = 0; i < sram_.size(); i += 8) {
    const uint64_t r = splitmix(state);
    std::memcpy(sram_.data() + i, &r, 8);
  }
  const uint64_t baud = options_.host_baud == 0 ? 115200 : options_.host_baud;
  host_frame_ns_ = (10ull * 1000000000ull + baud - 1) / baud;  // ten bit times

  try {
    cpu_.mapMemory(Bus::kFlashBase, Bus::kFlashSize, flash_.data(), false);
    cpu_.mapDataMemory(Bus::kSramBase, Bus::kSramSize, sram_.data());
    const std::array<std::pair<uint32_t, uint32_t>, 4> mmio = {{
        {Bus::kSramAliasBase, Bus::kSramAliasSize},
        {Bus::kPeriphBase, Bus::kPeriphSize},
        {Bus::kPeriphAliasBase, Bus::kPeriphAliasSize},
        {Bus::kPpbBase, Bus::kPpbSize},
    }};
    for (size_t i = 0; i < mmio.size(); ++i) {
      regions_[i] = Region{this, mmio[i].first};
      cpu_.mapMmio(mmio[i].first, mmio[i].second, &BoardImpl::mmioRead, &BoardImpl::mmioWrite,
                   &regions_[i]);
    }
    cpu_.setBlockHook(&BoardImpl::blockThunk, this);
    cpu_.setFaultHook(
        [](void* u, Cpu::Access a, uint32_t addr, unsigned size, bool prot) {
          static_cast<BoardImpl*>(u)->onMemoryFault(a, addr, size, prot);
        },
        this);
    cpu_.setExceptionHook([](void* u, uint32_t n) { static_cast<BoardImpl*>(u)->onException(n); },
                          this);
  } catch (const std::exception& e) {
    return fail(e.what());
  }

  // The register blocks and their clock gates.
  bus_.attach(&sysctl_, SysCtl::kBase, nullptr);
  bus_.attach(&port_a_, port_a_.config().apb_base, [this] { return gpioGate(port_a_, false); });
  bus_.attach(&port_a_, port_a_.config().ahb_base, [this] { return gpioGate(port_a_, true); });
  bus_.attach(&port_f_, port_f_.config().apb_base, [this] { return gpioGate(port_f_, false); });
  bus_.attach(&port_f_, port_f_.config().ahb_base, [this] { return gpioGate(port_f_, true); });
  bus_.attach(&uart_, Uart::kBase, [this]() -> std::string {
    if (!sysctl_.uartClocked(0)) return "the UART0 clock is off (RCGCUART bit 0 = RCGC1 bit 0 = 0)";
    if (sysctl_.uartInReset(0)) return "UART0 is held in reset (SRUART bit 0 = 1)";
    return "";
  });
  bus_.attach(&scb_, Scb::kBase, nullptr);
  sysctl_.setResetHandlers(
      [this](unsigned port) {
        if (port == 0) port_a_.reset();
        if (port == 5) port_f_.reset();
      },
      [this](unsigned n) {
        if (n == 0) uart_.reset();
      });

  // What the board wires to the pins: the buttons to ground when pressed, the
  // host's transmit line (idle high) to PA0.
  port_f_.setPinLabel(kPinSw1, "SW1");
  port_f_.setPinLabel(kPinSw2, "SW2");
  port_a_.setExternal(0, Gpio::External::DrivenHigh);
  port_f_.setChangeHandler([this] { onPinsChanged(); });

  // Reset: the stack pointer from word 0 of the vector table, the reset
  // handler from word 1.
  uint32_t sp = 0, reset = 0;
  std::memcpy(&sp, flash_.data(), 4);
  std::memcpy(&reset, flash_.data() + 4, 4);
  cpu_.setReg(Cpu::regSp(), sp & ~3u);
  pc_ = reset & ~1u;
  cpu_.setReg(Cpu::regPc(), pc_);
  lowest_sp_ = sp & ~3u;
  if ((reset & 1u) == 0) {
    start_fault_ = "the reset vector (word 1 of the vector table) is " + hex32(reset) +
                   " with bit 0 clear: the core takes an INVSTATE fault at reset and locks up";
  } else if (pc_ >= Bus::kFlashSize &&
             !(pc_ >= Bus::kSramBase && pc_ < Bus::kSramBase + Bus::kSramSize)) {
    start_fault_ =
        "the reset vector " + hex32(reset) + " points outside flash and SRAM: the core locks up";
  }
  return true;
}

std::string BoardImpl::gpioGate(const Gpio& port, bool ahb) const {
  const unsigned n = port.config().index;
  const std::string p = std::string("port ") + port.config().letter;
  if (!sysctl_.gpioClocked(n)) {
    return "the GPIO " + p + " clock is off (RCGCGPIO bit " + std::to_string(n) + " = RCGC2 bit " +
           std::to_string(n) + " = 0)";
  }
  if (sysctl_.gpioInReset(n))
    return "GPIO " + p + " is held in reset (SRGPIO bit " + std::to_string(n) + " = 1)";
  if (sysctl_.gpioOnAhb(n) && !ahb) {
    return "GPIO " + p + " is switched to its AHB aperture (GPIOHBCTL bit " + std::to_string(n) +
           " = 1)";
  }
  if (!sysctl_.gpioOnAhb(n) && ahb) {
    return "GPIO " + p + " is on its APB aperture (GPIOHBCTL bit " + std::to_string(n) + " = 0)";
  }
  return "";
}

// ---------------------------------------------------------------- running

const uint8_t* BoardImpl::codeAt(uint32_t address, uint32_t size) const {
  if (static_cast<uint64_t>(address) + size <= Bus::kFlashSize) return flash_.data() + address;
  if (address >= Bus::kSramBase &&
      static_cast<uint64_t>(address) + size <= Bus::kSramBase + Bus::kSramSize) {
    return sram_.data() + (address - Bus::kSramBase);
  }
  return nullptr;
}

const BlockInfo& BoardImpl::block(uint32_t address, uint32_t size) {
  if (address < Bus::kFlashSize) {
    const int32_t i = flash_index_[address >> 1];
    if (i >= 0) {
      const BlockInfo& b = blocks_[static_cast<size_t>(i)];
      if (b.size == size) return b;
    }
  }
  return decodeBlock(address, size);
}

const BlockInfo& BoardImpl::decodeBlock(uint32_t address, uint32_t size) {
  const bool in_flash = static_cast<uint64_t>(address) + size <= Bus::kFlashSize;
  const uint8_t* code = codeAt(address, size);
  BlockInfo info = code != nullptr ? model_.decode(code, address, size) : BlockInfo{};
  info.address = address;
  info.size = size;
  CycleModel::derive(info);
  if (!in_flash) {
    scratch_ = info;  // not cached: only flash is known not to change
    return scratch_;
  }
  const int32_t i = flash_index_[address >> 1];
  if (i >= 0) {
    blocks_[static_cast<size_t>(i)] = info;
    return blocks_[static_cast<size_t>(i)];
  }
  blocks_.push_back(info);
  flash_index_[address >> 1] = static_cast<int32_t>(blocks_.size() - 1);
  return blocks_.back();
}

void BoardImpl::onBlock(uint32_t address, uint32_t size) {
  if (cycles_ >= stop_cycles_) {  // also the case once the run has stopped
    cpu_.stop();                  // the block does not run; the next run starts with it
    return;
  }
  in_access_ = false;
  const BlockInfo& b = block(address, size);
  uint64_t cost = b.cycles;
  // The branch that ended the previous block: taken unless it was
  // conditional and this is its fall-through.
  if (prev_mode_ == 1 || (prev_mode_ == 2 && address != prev_fallthrough_))
    cost += b.entry_refill[prev_indirect_];
  if (b.special || read_sp_next_) {
    if (read_sp_next_) {
      lowest_sp_ = std::min(lowest_sp_, cpu_.sp());
      read_sp_next_ = false;
    }
    if (b.uses_fp && !scb_.fpuEnabled()) {
      fault("usage fault (NOCP): floating-point instruction at " + describePc(b.first_fp_address) +
            " while CPACR (" + hex32(scb_.cpacr()) +
            ") denies CP10/CP11; set bits 0x00f00000 first");
      return;
    }
    if (b.self_loop) {
      fault("the firmware hangs: an endless loop at " + describePc(address) +
            " that nothing can leave");
      return;
    }
    if (b.sleeps) {
      fault("the firmware sleeps forever: WFI at " + describePc(b.wfi_address) +
            " and no interrupt is modelled to wake it");
      return;
    }
    if (b.sp_min_delta < 0) {
      const uint32_t sp = cpu_.sp();
      lowest_sp_ =
          std::min(lowest_sp_, static_cast<uint32_t>(static_cast<int64_t>(sp) + b.sp_min_delta));
    }
    if (b.sp_unknown) read_sp_next_ = true;
  }
  prev_mode_ = b.end_mode;
  prev_indirect_ = b.end_indirect;
  prev_fallthrough_ = address + size;
  cur_block_ = address;
  cur_size_ = size;
  cycles_ += cost;
  instructions_ += b.instructions;
}

bool BoardImpl::runUntil(uint64_t time_ns) {
  if (!stopped_ && !start_fault_.empty()) fault(start_fault_);
  if (stopped_) {
    flush();
    return false;
  }
  run_target_ns_ = time_ns;
  stop_cycles_ = cyclesAt(time_ns);
  while (!stopped_ && cycles_ < stop_cycles_) {
    std::string err;
    const Cpu::Result r = cpu_.run(pc_, &err);
    pc_ = cpu_.pc();
    switch (r) {
      case Cpu::Result::Stopped: break;
      case Cpu::Result::InvalidInstruction:
        if ((cpu_.reg(Cpu::regXpsr()) & (1u << 24)) == 0) {
          // A branch to an even address leaves Thumb state, which the
          // Cortex-M4 cannot run.
          fault("usage fault (INVSTATE): a branch to " + hex32(pc_) +
                " with bit 0 clear; the chip would enter FaultISR and hang");
        } else {
          fault("usage fault: undefined instruction at " + describePc(pc_) +
                "; the chip would enter FaultISR and hang");
        }
        break;
      case Cpu::Result::MemoryFault:
        if (!stopped_) fault("memory fault (" + err + ") in the block at " + describePc(pc_));
        break;
      case Cpu::Result::Exception:
        if (!stopped_) fault(std::string("processor exception at ") + describePc(pc_));
        break;
      case Cpu::Result::Error:
        fault("the CPU core stopped: " + err + " at " + describePc(pc_));
        break;
    }
    flush();
  }
  in_access_ = false;
  sched_.runDue(cpuNs());
  flush();
  return !stopped_;
}

void BoardImpl::onMemoryFault(Cpu::Access access, uint32_t address, unsigned size,
                              bool write_protect) {
  if (stopped_) return;
  in_access_ = true;
  access_address_ = address;
  const std::string region = Bus::regionName(address);
  const std::string where_text = region.empty() ? hex32(address) : region + " at " + hex32(address);
  switch (access) {
    case Cpu::Access::Fetch:
      in_access_ = false;
      if (region == "SRAM") {
        // The chip can run code from SRAM; this board maps SRAM for data only.
        fault("instruction fetch from " + where_text +
              ": the virtual board runs code from flash only, not from SRAM");
      } else {
        fault("bus fault: instruction fetch from " + where_text +
              ", which holds no executable memory");
      }
      return;
    case Cpu::Access::Write:
      if (write_protect || region == "flash") {
        fault("bus fault: " + std::to_string(size) + "-byte store to " + where_text +
              ": flash is read-only to stores" + where());
        return;
      }
      break;
    case Cpu::Access::Read: break;
  }
  const char* verb = access == Cpu::Access::Write ? "store to " : "load from ";
  if (region == "on-chip ROM") {
    fault("bus fault: " + std::string(verb) + where_text + ": the on-chip ROM is not modelled" +
          where());
  } else {
    fault("bus fault: " + std::string(verb) + where_text + ", where the chip has no memory" +
          where());
  }
}

void BoardImpl::onException(uint32_t number) {
  if (stopped_) return;
  // The core reports SVC with the address after the instruction.
  const uint32_t pc = number == 2 ? cpu_.pc() - 2 : cpu_.pc();
  fault(std::string(exceptionName(number)) + " at " + describePc(pc) +
        "; the chip would enter its fault handler and hang");
}

// ---------------------------------------------------------------- reports

uint32_t BoardImpl::locateAccess(uint32_t address) const {
  const uint8_t* code = codeAt(cur_block_, cur_size_);
  if (code == nullptr) return cur_block_;
  for (const CycleModel::MemAccess& m : model_.memoryAccesses(code, cur_block_, cur_size_)) {
    uint32_t base = m.pc_relative ? ((m.pc + 4) & ~3u) : (m.base >= 0 ? cpu_.reg(m.base) : 0);
    uint32_t lo = 0;
    if (m.decrement_before) {
      lo = base - m.span;
    } else if (m.post_indexed) {
      lo = base;
    } else {
      int64_t ea = static_cast<int64_t>(base) + m.disp;
      if (m.index >= 0)
        ea += static_cast<int64_t>(m.scale) * static_cast<int64_t>(cpu_.reg(m.index) << m.lshift);
      lo = static_cast<uint32_t>(ea);
    }
    if (address >= lo && address - lo < std::max<uint32_t>(m.span, 1)) return m.pc;
    // A bit-band alias store reaches its target through the alias address.
  }
  return cur_block_;
}

std::string BoardImpl::describePc(uint32_t pc) const {
  std::string s = "pc " + hex32(pc);
  const std::string fn = image_.describe(pc);
  const uint8_t* code = codeAt(pc, 4) != nullptr ? codeAt(pc, 4) : codeAt(pc, 2);
  const std::string insn =
      code != nullptr ? model_.disassemble(code, pc, codeAt(pc, 4) != nullptr ? 4 : 2) : "";
  if (!fn.empty() || !insn.empty()) {
    s += " (" + fn + (fn.empty() || insn.empty() ? "" : ": ") + insn + ")";
  }
  return s;
}

std::string BoardImpl::where() {
  if (!in_access_) return "";
  return " at " + describePc(locateAccess(access_address_));
}

void BoardImpl::emit(Event event) {
  event.time_ns = nowNs();
  pending_.push_back(std::move(event));
}

void BoardImpl::warn(const std::string& text) {
  Event e;
  e.kind = Event::Kind::Warning;
  e.text = text;
  emit(std::move(e));
}

void BoardImpl::warnOnce(const std::string& key, const std::string& text) {
  if (warned_.insert(key).second) warn(text);
}

void BoardImpl::fault(const std::string& text) {
  if (stopped_) return;
  stopped_ = true;
  stop_cycles_ = 0;
  stop_reason_ = text;
  Event e;
  e.kind = Event::Kind::Fault;
  e.text = text;
  emit(std::move(e));
  cpu_.stop();
}

void BoardImpl::flush() {
  if (pending_.empty()) return;
  std::vector<Event> events;
  events.swap(pending_);
  if (!sink_) return;
  for (const Event& e : events) sink_(e);
}

bool BoardImpl::beginAccess(uint32_t address, unsigned, bool) {
  if (stopped_) return false;
  in_access_ = false;
  sched_.runDue(cpuNs());
  in_access_ = true;
  access_address_ = address;
  return !stopped_;
}

void BoardImpl::clockChanged() {
  const uint64_t now = cpuNs();
  const uint32_t hz = sysctl_.systemClockHz();
  if (hz == 0) {
    fault("the system clock stops: " + sysctl_.clockRemark() + where());
    return;
  }
  base_ns_ = now;
  base_cycles_ = cycles_;
  clock_hz_ = hz;
  stop_cycles_ = cyclesAt(run_target_ns_);
  const std::string remark = sysctl_.clockRemark();
  if (!remark.empty())
    warnOnce("clock:" + remark, "system clock " + std::to_string(hz) + " Hz: " + remark + where());
}

void BoardImpl::onPinsChanged() {
  const uint32_t led = port_f_.drivenHigh() & 0x0Eu;
  const uint32_t pins = port_f_.levels() & 0x1Fu;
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

// ---------------------------------------------------------------- host side

void BoardImpl::sendByte(uint8_t byte, uint32_t rx_error_flags) {
  const uint64_t start = std::max(nowNs(), line_free_ns_);
  const uint64_t arrival = start + host_frame_ns_;
  line_free_ns_ = arrival;
  ++host_pending_;
  sched_.schedule(arrival, [this, byte, rx_error_flags] {
    --host_pending_;
    uart_.receiveFromHost(byte, rx_error_flags);
  });
}

void BoardImpl::setButton(Button button, bool pressed) {
  const unsigned i = button == Button::Sw1 ? 0 : 1;
  if (pressed_[i] == pressed) return;
  pressed_[i] = pressed;
  ++button_events_;
  Event e;
  e.kind = Event::Kind::Button;
  e.value = pressed ? 1 : 0;
  e.button = button;
  emit(std::move(e));
  in_access_ = false;
  port_f_.setExternal(i == 0 ? kPinSw1 : kPinSw2,
                      pressed ? Gpio::External::PulledToGround : Gpio::External::None);
  flush();
}

// ---------------------------------------------------------------- observation

Stats BoardImpl::stats() const {
  Stats s;
  s.instructions = instructions_;
  s.cycles = cycles_;
  s.bytes_tx = uart_.bytesSent();
  s.bytes_rx = uart_.bytesReceived();
  s.bytes_lost = uart_.bytesLost();
  s.bytes_dropped = uart_.bytesDropped();
  s.button_events = button_events_;
  s.lowest_sp = lowest_sp_;
  return s;
}

std::optional<elf::Symbol> BoardImpl::programSymbol(const std::string& name) const {
  auto s = image_.symbol(name);
  if (!s || !s->defined) return std::nullopt;
  if (s->type != STT_FUNC && s->type != STT_OBJECT && s->type != STT_NOTYPE) return std::nullopt;
  return s;
}

std::optional<uint32_t> BoardImpl::symbolAddress(const std::string& name) const {
  const auto s = programSymbol(name);
  if (!s) return std::nullopt;
  return static_cast<uint32_t>(s->value);
}

std::optional<int64_t> BoardImpl::readVariable(const std::string& name, bool sign_extend) const {
  const auto s = programSymbol(name);
  if (!s || (s->size != 1 && s->size != 2 && s->size != 4)) return std::nullopt;
  const std::vector<uint8_t> bytes = readMemory(static_cast<uint32_t>(s->value), s->size);
  uint32_t v = 0;
  for (size_t i = 0; i < bytes.size(); ++i) v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  switch (s->size) {
    case 1:
      return sign_extend ? static_cast<int64_t>(static_cast<int8_t>(v)) : static_cast<int64_t>(v);
    case 2:
      return sign_extend ? static_cast<int64_t>(static_cast<int16_t>(v)) : static_cast<int64_t>(v);
    default: return static_cast<int64_t>(static_cast<int32_t>(v));
  }
}

std::vector<uint8_t> BoardImpl::readMemory(uint32_t address, size_t length) const {
  std::vector<uint8_t> out(length, 0);
  for (size_t i = 0; i < length; ++i) {
    const uint64_t a = static_cast<uint64_t>(address) + i;
    if (a < Bus::kFlashSize)
      out[i] = flash_[a];
    else if (a >= Bus::kSramBase && a < Bus::kSramBase + Bus::kSramSize)
      out[i] = sram_[a - Bus::kSramBase];
  }
  return out;
}

uint32_t BoardImpl::readMemory32(uint32_t address) const {
  const bool memory = static_cast<uint64_t>(address) + 4 <= Bus::kFlashSize ||
                      (address >= Bus::kSramBase &&
                       static_cast<uint64_t>(address) + 4 <= Bus::kSramBase + Bus::kSramSize);
  if (!memory) return peekRegister(address);
  const std::vector<uint8_t> b = readMemory(address, 4);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// ---------------------------------------------------------------- loading

std::unique_ptr<Board> Board::load(const std::string& elf_path, const Options& options,
                                   std::string* error) {
  std::optional<elf::ElfImage> image;
  try {
    image.emplace(elf_path);
  } catch (const std::runtime_error& e) {
    if (error != nullptr) *error = e.what();
    return nullptr;
  }
  std::unique_ptr<BoardImpl> board;
  try {
    board = std::make_unique<BoardImpl>(std::move(*image), options);
  } catch (const std::exception& e) {
    if (error != nullptr) *error = elf_path + ": " + e.what();
    return nullptr;
  }
  if (!board->init(error)) return nullptr;
  return board;
}

}  // namespace huectl::sim
