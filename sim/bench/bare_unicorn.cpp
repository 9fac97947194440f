#include "bare_unicorn.h"

#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "huectl/elf_image.h"

namespace huectl::bench {

namespace {

constexpr uint32_t kFlashBase = 0x00000000;
constexpr uint32_t kFlashSize = 256 * 1024;
constexpr uint32_t kSramBase = 0x20000000;
constexpr uint32_t kSramSize = 32 * 1024;
constexpr uint32_t kPeripheralBase = 0x40000000;
constexpr uint32_t kPeripheralSize = 0x00100000;
constexpr uint32_t kUart0 = 0x4000C000;
constexpr uint32_t kPage = 0x1000;
constexpr uint64_t kUartDr = 0x000;

struct Runner {
  std::vector<uint8_t> flash = std::vector<uint8_t>(kFlashSize, 0xFF);
  // The block that starts at each flash halfword, as last translated: its
  // bytes and instructions (0 bytes: not yet seen).
  struct Block {
    uint16_t bytes = 0;
    uint16_t instructions = 0;
  };
  std::vector<Block> blocks = std::vector<Block>(kFlashSize / 2);
  uint64_t instructions = 0;
  uint64_t limit = 0;  // instructions: beyond them the run has gone wrong
  std::string serial;

  // Instructions in [address, address + bytes): Thumb instructions are 32
  // bits when the first halfword's top five bits are 0b11101, 0b11110 or 0b11111.
  uint16_t countInstructions(uint32_t address, uint32_t bytes) const {
    uint16_t n = 0;
    for (uint32_t at = address; at < address + bytes && at + 1 < kFlashSize; ++n) {
      const uint16_t half = static_cast<uint16_t>(flash[at] | flash[at + 1] << 8);
      at += (half >> 11) >= 0x1D ? 4 : 2;
    }
    return n;
  }
};

void onBlock(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
  auto* r = static_cast<Runner*>(user);
  if (address >= kFlashSize) return;  // the image runs from flash only
  Runner::Block& b = r->blocks[address / 2];
  if (b.bytes != size) {
    b.bytes = static_cast<uint16_t>(size);
    b.instructions = r->countInstructions(static_cast<uint32_t>(address), size);
  }
  r->instructions += b.instructions;
  if (r->instructions > r->limit) uc_emu_stop(uc);
}

uint64_t uartRead(uc_engine*, uint64_t, unsigned, void*) {
  return 0;  // flags: transmit FIFO never full, never busy
}

void uartWrite(uc_engine*, uint64_t offset, unsigned, uint64_t value, void* user) {
  if (offset == kUartDr) static_cast<Runner*>(user)->serial += static_cast<char>(value & 0xFF);
}

// SRAM as a device: the core splits accesses into aligned ones of 1, 2 or 4
// bytes, which these copy (little-endian, as host and target are).
uint64_t sramRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
  uint64_t value = 0;
  std::memcpy(&value, static_cast<const uint8_t*>(user) + offset, size);
  return value;
}

void sramWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  std::memcpy(static_cast<uint8_t*>(user) + offset, &value, size);
}

struct Closer {
  void operator()(uc_engine* uc) const { uc_close(uc); }
};

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

}  // namespace

BareRun runBare(const std::string& image, uint32_t end_address, uint64_t limit,
                SramMapping sram_mapping) {
  BareRun result;
  Runner runner;
  runner.limit = limit;
  try {
    const elf::ElfImage elf(image);
    for (const elf::Segment& s : elf.loadSegments()) {
      if (s.bytes.empty()) continue;
      if (s.paddr < kFlashBase || s.paddr + s.bytes.size() > kFlashBase + kFlashSize) {
        throw std::runtime_error("a segment lies outside flash");
      }
      std::memcpy(runner.flash.data() + (s.paddr - kFlashBase), s.bytes.data(), s.bytes.size());
    }
    uc_engine* raw = nullptr;
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &raw),
          "open unicorn");
    const std::unique_ptr<uc_engine, Closer> uc(raw);
    check(uc_ctl_set_cpu_model(raw, UC_CPU_ARM_CORTEX_M4), "select the Cortex-M4");
    void* sram = std::aligned_alloc(kPage, kSramSize);
    const std::unique_ptr<void, decltype(&std::free)> sram_owner(sram, &std::free);
    std::memset(sram, 0, kSramSize);
    check(uc_mem_map_ptr(raw, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC,
                         runner.flash.data()),
          "map flash");
    if (sram_mapping == SramMapping::kPlainMemory) {
      check(uc_mem_map_ptr(raw, kSramBase, kSramSize, UC_PROT_ALL, sram), "map SRAM");
    } else {
      check(uc_mmio_map(raw, kSramBase, kSramSize, &sramRead, sram, &sramWrite, sram), "map SRAM");
    }
    check(uc_mem_map(raw, kPeripheralBase, kUart0 - kPeripheralBase, UC_PROT_READ | UC_PROT_WRITE),
          "map peripherals");
    check(uc_mmio_map(raw, kUart0, kPage, &uartRead, &runner, &uartWrite, &runner), "map UART0");
    check(uc_mem_map(raw, kUart0 + kPage, kPeripheralBase + kPeripheralSize - kUart0 - kPage,
                     UC_PROT_READ | UC_PROT_WRITE),
          "map peripherals");
    uc_hook hook;
    check(uc_hook_add(raw, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&onBlock), &runner, 1, 0),
          "block hook");
    uint32_t sp, pc;
    std::memcpy(&sp, runner.flash.data(), 4);
    std::memcpy(&pc, runner.flash.data() + 4, 4);
    check(uc_reg_write(raw, UC_ARM_REG_SP, &sp), "set sp");
    const auto started = std::chrono::steady_clock::now();
    // No timeout: unicorn would watch it from a thread of its own that wakes
    // every few microseconds, taking time from the run.
    check(uc_emu_start(raw, pc | 1u, end_address & ~1u, 0, 0), "run");
    result.wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    uint32_t end_pc = 0;
    uc_reg_read(raw, UC_ARM_REG_PC, &end_pc);
    if ((end_pc & ~1u) != (end_address & ~1u)) {
      throw std::runtime_error("stopped at pc " + std::to_string(end_pc) + " before the end");
    }
  } catch (const std::exception& e) {
    result.error = std::string("bare unicorn: ") + e.what();
    return result;
  }
  result.serial = std::move(runner.serial);
  result.instructions = runner.instructions;
  result.ok = true;
  return result;
}

}  // namespace huectl::bench
