// huectl::sim::Board: the façade over the machine (machine.cpp), the PC's
// end of the line and the buttons (pc_link.cpp) and the inspector
// (inspector.cpp).
#include "huectl/sim/board.h"

#include <elf.h>

#include <stdexcept>

#include "board/inspector.h"
#include "board/machine.h"
#include "board/pc_link.h"
#include "core/memory_map.h"
#include "huectl/elf_image.h"

namespace huectl::sim {

namespace {

class BoardImpl final : public Board {
 public:
  BoardImpl(elf::ElfImage image, const Options& options)
      : options_(options),
        image_(std::move(image)),
        machine_(image_, Machine::Config{options.strict, options.pc_baud, options.exact}),
        pc_link_(machine_, options.pc_baud),
        inspector_(image_, machine_) {}

  bool init(std::string* error) { return machine_.flash(options_.ram_seed, error); }

  void onEvent(std::function<void(const Event&)> sink) override {
    machine_.events().setSink(std::move(sink));
  }

  void sendByte(uint8_t byte, uint32_t rx_error_flags) override {
    pc_link_.sendByte(byte, rx_error_flags);
  }
  size_t bytesToBoard() const override { return pc_link_.bytesToBoard(); }
  void setButton(Button button, bool pressed) override { pc_link_.setButton(button, pressed); }
  void setButtonAt(uint64_t time_ns, Button button, bool pressed) override {
    pc_link_.setButtonAt(time_ns, button, pressed);
  }
  bool buttonPressed(Button button) const override { return pc_link_.buttonPressed(button); }

  bool runUntil(uint64_t time_ns) override { return machine_.executor().runUntil(time_ns); }
  void reset() override { machine_.reset(); }
  uint64_t nowNs() const override { return machine_.executor().nowNs(); }
  bool stopped() const override { return machine_.executor().stopped(); }
  const std::string& stopReason() const override { return machine_.executor().stopReason(); }

  uint32_t ledValue() const override { return machine_.ledValue(); }
  uint32_t pinLevels() const override { return machine_.pinLevels(); }
  uint32_t clockHz() const override { return machine_.executor().clockHz(); }
  Stats stats() const override {
    const Executor& x = machine_.executor();
    const Uart& uart = machine_.consoleUart();
    Stats s;
    s.instructions = x.instructions();
    s.cycles = x.cycles();
    s.bytes_tx = uart.bytesSent();
    s.bytes_rx = uart.bytesReceived();
    s.rx_overruns = uart.rxOverruns();
    s.tx_fifo_full = uart.txFifoFullWrites();
    s.bytes_dropped = uart.bytesDropped();
    s.button_events = pc_link_.buttonEvents();
    s.lowest_sp = x.lowestSp();
    return s;
  }

  std::optional<uint32_t> symbolAddress(const std::string& name) const override {
    return inspector_.symbolAddress(name);
  }
  std::optional<int64_t> readVariable(const std::string& name) const override {
    return inspector_.readVariable(name, false);
  }
  std::optional<int64_t> readVariable(const std::string& name, bool sign_extend) const override {
    return inspector_.readVariable(name, sign_extend);
  }
  SkipStats skipStats() const override { return machine_.executor().skipStats(); }

  uint32_t readRegister(Reg reg) const override { return inspector_.readRegister(reg); }
  void writeRegister(Reg reg, uint32_t value) override {
    inspector_.writeRegister(reg, value);
    machine_.executor().inputChanged();
    if (reg == Reg::Pc) machine_.executor().pcWritten();
  }
  std::vector<uint8_t> readMemory(uint32_t address, size_t length) const override {
    return inspector_.readMemory(address, length);
  }
  uint32_t readMemory32(uint32_t address) const override {
    return inspector_.readMemory32(address);
  }
  uint32_t peekRegister(uint32_t address) const override {
    return inspector_.peekRegister(address);
  }
  std::optional<std::vector<uint8_t>> debugRead(uint32_t address, size_t length) const override {
    return inspector_.debugRead(address, length);
  }
  bool debugWrite(uint32_t address, const std::vector<uint8_t>& bytes) override {
    machine_.executor().inputChanged();
    return inspector_.debugWrite(address, bytes);
  }
  bool flashWritten() override {
    const bool holds = machine_.flashHoldsImage();
    if (holds != symbols_) {
      symbols_ = holds;
      machine_.setSymbols(holds);
      inspector_.setSymbols(holds);
      const std::string image = image_.path().filename().string();
      machine_.warn(holds ? "the flash holds " + image + " again: reports name its functions"
                          : "a debugger wrote the flash, which no longer holds " + image +
                                ": reports name addresses only (the board knows that image's "
                                "symbols alone)");
    }
    return holds;
  }
  ChipInfo chip() const override { return machine_.describe(); }

  void setBreakpoint(uint32_t address, bool insert) override {
    machine_.executor().setBreakpoint(address, insert);
  }
  void setWatchpoint(uint32_t address, uint32_t length, WatchKind kind, bool insert) override {
    machine_.executor().setWatchpoint(address, length, kind, insert);
  }
  bool hasBreakpointIn(uint32_t begin, uint32_t end) const override {
    return machine_.executor().hasBreakpointIn(begin, end);
  }
  bool step() override { return machine_.executor().step(); }
  DebugStop debugStop() const override { return machine_.executor().debugStop(); }

 private:
  Options options_;
  elf::ElfImage image_;
  Machine machine_;
  PcLink pc_link_;
  Inspector inspector_;
  bool symbols_ = true;  // the flash holds the image: its symbols name things
};

}  // namespace

std::unique_ptr<Board> Board::load(const std::string& elf_path, const Options& options,
                                   std::string* error) {
  // The headers are checked against the chip before any segment is read.
  const elf::Target chip{
      "TM4C123GH6PM", EM_ARM, ELFCLASS32, {{"flash", memory::kFlashBase, memory::kFlashSize}}};
  std::optional<elf::ElfImage> image;
  try {
    image.emplace(elf_path, chip);
  } catch (const std::runtime_error& e) {
    if (error != nullptr) *error = e.what();
    return nullptr;
  }
  std::unique_ptr<BoardImpl> board;
  try {
    board = std::make_unique<BoardImpl>(std::move(*image), options);
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return nullptr;
  }
  if (!board->init(error)) return nullptr;
  return board;
}

}  // namespace huectl::sim
