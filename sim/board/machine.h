// The TM4C123GH6PM on its board, put together: memory, the core and its
// executor, the bus, the peripheral models and what the board wires to the
// pins (the LED, the buttons, the serial line to the PC). machine.cpp states
// the chip as data; this class is the board as the models' context.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/cpu.h"
#include "core/cycle_model.h"
#include "core/diagnostics.h"
#include "core/event_queue.h"
#include "core/executor.h"
#include "core/memory_map.h"
#include "core/scheduler.h"
#include "devices/exceptions.h"
#include "devices/gpio.h"
#include "devices/gptm.h"
#include "devices/nvic.h"
#include "devices/scb.h"
#include "devices/sysctl.h"
#include "devices/systick.h"
#include "devices/uart.h"
#include "huectl/elf_image.h"
#include "huectl/sim/chip.h"
#include "huectl/sim/events.h"

namespace huectl::sim {

class Machine final : public BusContext {
 public:
  struct Config {
    bool strict = true;
    uint32_t pc_baud = 115200;
    bool exact = false;  // no loop skipping
  };

  Machine(const elf::ElfImage& image, const Config& config);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Programs the image into flash and seeds SRAM; then the core leaves reset.
  bool flash(uint64_t ram_seed, std::string* error);
  // A system reset: peripherals to their reset state, the core from the
  // vector table. Memory keeps its contents.
  void reset();

  // The chip as a debugger describes it: memory, debug comparators and every
  // modelled register block with its table.
  ChipInfo describe() const;
  // Whether the flash holds what flash() programmed there of the image's
  // sections (a debugger may have loaded something else; a load of the same
  // image leaves the padding between sections erased): reports name the
  // image's functions only then.
  bool flashHoldsImage() const;
  void setSymbols(bool on) { diagnostics_.setSymbols(on); }

  // The board's end of the serial line: a frame has arrived at the receive pin.
  void frameToBoard(uint8_t byte, uint32_t rx_error_flags);
  // A button's contact: pressed pulls its pin to ground.
  void setButtonContact(Button button, bool pressed);

  uint32_t ledValue() const { return led_; }
  uint32_t pinLevels() const;
  const Uart& consoleUart() const { return uart0_; }
  // The exception state and the system control block, for the processor side.
  Exceptions& exceptions() { return exceptions_; }
  const Exceptions& exceptions() const { return exceptions_; }
  Scb& scb() { return scb_; }

  Executor& executor() { return executor_; }
  const Executor& executor() const { return executor_; }
  Scheduler& scheduler() override { return scheduler_; }
  EventQueue& events() { return events_; }
  Cpu& cpu() { return cpu_; }
  const Cpu& cpu() const { return cpu_; }
  Memory& memory() { return memory_; }
  const Memory& memory() const { return memory_; }
  const Bus& bus() const { return bus_; }

  // BusContext: the board as the models see it.
  uint64_t nowNs() const override { return executor_.nowNs(); }
  void emit(Event event) override { executor_.emit(std::move(event)); }
  void warn(const std::string& text) override { executor_.warn(text); }
  void warnOnce(const std::string& key, const std::string& text) override {
    executor_.warnOnce(key, text);
  }
  void fault(const std::string& text) override { executor_.fault(text); }
  std::string where() override { return executor_.where(); }
  uint64_t accessCycle() const override { return executor_.accessCycle(); }
  uint64_t cycleNs(uint64_t cycle) const override { return executor_.cycleNs(cycle); }
  bool beginAccess(uint32_t address, bool write) override {
    return executor_.beginAccess(address, write);
  }
  bool strict() const override { return config_.strict; }

 private:
  struct MmioRegion {
    Machine* machine;
    uint32_t base;
  };
  // A clock gate and software-reset line: bit n of RCGCxxx and SRxxx.
  struct Line {
    SysCtl::Family family;
    unsigned n;
  };
  // Where the bus reaches a model: its only aperture, or one of a GPIO
  // port's two (APB, and AHB when GPIOHBCTL selects it).
  enum class Aperture { Only, Apb, Ahb };
  // An aperture at base: the model's offsets from..from+size (size 0: all of it).
  struct Window {
    uint32_t base;
    Aperture aperture;
    uint32_t from = 0, size = 0;
  };
  struct Peripheral {
    Device* device;
    std::optional<Line> line;
    std::vector<Window> apertures;
  };

  Config config_;
  Memory memory_;
  Cpu cpu_;
  CycleModel model_;
  Scheduler scheduler_;
  EventQueue events_;
  Diagnostics diagnostics_;
  Executor executor_;
  Bus bus_;
  Exceptions exceptions_;
  SysCtl sysctl_;
  Gpio port_a_;
  Gpio port_f_;
  Uart uart0_;
  SysTick systick_;
  Nvic nvic_;
  Scb scb_;
  std::vector<std::unique_ptr<GpTimer>> timers_;  // 16/32-bit 0-5, then 32/64-bit 0-5
  std::vector<Peripheral> peripherals_;
  std::array<MmioRegion, 4> mmio_{};
  std::vector<uint8_t> flashed_;  // the flash as flash() left it
  // Where in flash the image's allocated sections lie: [begin, end).
  std::vector<std::pair<uint32_t, uint32_t>> image_ranges_;
  uint32_t led_ = 0;
  uint32_t pins_ = 0;

  void wire();
  std::string gate(Line line, Aperture aperture) const;
  std::string serialPinProblem(bool transmit) const;
  std::string settling(const std::string& block, const char* ready_register, SysCtl::Family family,
                       unsigned n) const;
  void onPortFChange();
  void startCore();
  // An access the executor's idle watch must know about.
  void observeLoad(uint32_t address, unsigned size);
  void observeStore(uint32_t address, unsigned size, uint32_t value);

  static uint64_t mmioRead(uc_struct*, uint64_t offset, unsigned size, void* user);
  static void mmioWrite(uc_struct*, uint64_t offset, unsigned size, uint64_t value, void* user);
};

}  // namespace huectl::sim
