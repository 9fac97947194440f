#include "core/bus.h"

#include <cstdio>

namespace huectl::sim {

namespace {

struct Block {
  uint32_t base;
  uint32_t size;
  const char* name;
};

// TM4C123GH6PM memory map (data sheet, Table 2-4).
constexpr Block kBlocks[] = {
    {0x40000000, 0x1000, "watchdog timer 0"},
    {0x40001000, 0x1000, "watchdog timer 1"},
    {0x40004000, 0x1000, "GPIO port A"},
    {0x40005000, 0x1000, "GPIO port B"},
    {0x40006000, 0x1000, "GPIO port C"},
    {0x40007000, 0x1000, "GPIO port D"},
    {0x40008000, 0x1000, "SSI0"},
    {0x40009000, 0x1000, "SSI1"},
    {0x4000A000, 0x1000, "SSI2"},
    {0x4000B000, 0x1000, "SSI3"},
    {0x4000C000, 0x1000, "UART0"},
    {0x4000D000, 0x1000, "UART1"},
    {0x4000E000, 0x1000, "UART2"},
    {0x4000F000, 0x1000, "UART3"},
    {0x40010000, 0x1000, "UART4"},
    {0x40011000, 0x1000, "UART5"},
    {0x40012000, 0x1000, "UART6"},
    {0x40013000, 0x1000, "UART7"},
    {0x40020000, 0x1000, "I2C0"},
    {0x40021000, 0x1000, "I2C1"},
    {0x40022000, 0x1000, "I2C2"},
    {0x40023000, 0x1000, "I2C3"},
    {0x40024000, 0x1000, "GPIO port E"},
    {0x40025000, 0x1000, "GPIO port F"},
    {0x40028000, 0x1000, "PWM0"},
    {0x40029000, 0x1000, "PWM1"},
    {0x4002C000, 0x1000, "QEI0"},
    {0x4002D000, 0x1000, "QEI1"},
    {0x40030000, 0x1000, "timer 0"},
    {0x40031000, 0x1000, "timer 1"},
    {0x40032000, 0x1000, "timer 2"},
    {0x40033000, 0x1000, "timer 3"},
    {0x40034000, 0x1000, "timer 4"},
    {0x40035000, 0x1000, "timer 5"},
    {0x40036000, 0x1000, "wide timer 0"},
    {0x40037000, 0x1000, "wide timer 1"},
    {0x40038000, 0x1000, "ADC0"},
    {0x40039000, 0x1000, "ADC1"},
    {0x4003C000, 0x1000, "analog comparators"},
    {0x40040000, 0x1000, "CAN0"},
    {0x40041000, 0x1000, "CAN1"},
    {0x4004C000, 0x1000, "wide timer 2"},
    {0x4004D000, 0x1000, "wide timer 3"},
    {0x4004E000, 0x1000, "wide timer 4"},
    {0x4004F000, 0x1000, "wide timer 5"},
    {0x40050000, 0x1000, "USB"},
    {0x40058000, 0x1000, "GPIO port A (AHB)"},
    {0x40059000, 0x1000, "GPIO port B (AHB)"},
    {0x4005A000, 0x1000, "GPIO port C (AHB)"},
    {0x4005B000, 0x1000, "GPIO port D (AHB)"},
    {0x4005C000, 0x1000, "GPIO port E (AHB)"},
    {0x4005D000, 0x1000, "GPIO port F (AHB)"},
    {0x400AF000, 0x1000, "EEPROM"},
    {0x400F9000, 0x1000, "system exception module"},
    {0x400FC000, 0x1000, "hibernation module"},
    {0x400FD000, 0x1000, "flash memory control"},
    {0x400FE000, 0x1000, "system control"},
    {0x400FF000, 0x1000, "uDMA"},
    {0xE0000000, 0x1000, "ITM"},
    {0xE0001000, 0x1000, "DWT"},
    {0xE0002000, 0x1000, "FPB"},
    {0xE0040000, 0x1000, "TPIU"},
    {0xE0041000, 0x1000, "ETM"},
};

std::string scsRegion(uint32_t address) {
  if (address >= 0xE000E010 && address < 0xE000E020) return "SysTick";
  if (address >= 0xE000E100 && address < 0xE000E500) return "NVIC";
  if (address >= 0xE000ED90 && address < 0xE000EDC0) return "MPU";
  if (address >= 0xE000EDF0 && address < 0xE000EE00) return "debug";
  if (address == 0xE000EF00) return "NVIC (STIR)";
  return "system control block";
}

}  // namespace

std::string Bus::regionName(uint32_t address) {
  if (address < kFlashBase + kFlashSize) return "flash";
  if (address >= kRomBase && address < kRomBase + kRomSize) return "on-chip ROM";
  if (address >= kSramBase && address < kSramBase + kSramSize) return "SRAM";
  if (address >= kSramAliasBase && address < kSramAliasBase + kSramAliasSize)
    return "SRAM bit-band alias";
  if (address >= 0xE000E000 && address < 0xE000F000) return scsRegion(address);
  for (const Block& b : kBlocks) {
    if (address >= b.base && address < b.base + b.size) return b.name;
  }
  if (address >= kPeriphAliasBase && address < kPeriphAliasBase + kPeriphAliasSize) {
    const uint32_t target = kPeriphBase + (((address - kPeriphAliasBase) >> 5) & ~3u);
    const std::string n = regionName(target);
    return n.empty() ? "" : "bit-band alias of " + n;
  }
  return "";
}

void Bus::attach(Device* device, uint32_t base, Gate gate) {
  apertures_.push_back(Aperture{device, base, std::move(gate)});
}

const Bus::Aperture* Bus::find(uint32_t address) const {
  for (const Aperture& a : apertures_) {
    if (address >= a.base && address - a.base < a.device->size()) return &a;
  }
  return nullptr;
}

std::string Bus::describe(uint32_t address) const {
  if (const Aperture* a = find(address)) {
    const std::string reg = a->device->registerName((address - a->base) & ~3u);
    if (!reg.empty()) return a->device->name() + " " + reg + " (" + hex32(address) + ")";
    const std::string region = regionName(address);  // e.g. SysTick inside the system control space
    return (region.empty() ? a->device->name() : region) + " register " + hex32(address);
  }
  const std::string region = regionName(address);
  return (region.empty() ? std::string("no peripheral") : region) + " (" + hex32(address) + ")";
}

void Bus::unmodelled(uint32_t address, bool write, uint32_t value) {
  std::string text = std::string(write ? "store of " + hex32(value) + " to " : "load from ") +
                     "the unmodelled register " + describe(address) + host_.where();
  if (host_.strict()) {
    host_.fault(text + " (strict mode stops here; Options.strict=false makes it a warning)");
  } else {
    host_.warnOnce("unmodelled:" + hex32(address), text + ": reads 0, stores are ignored");
  }
}

bool Bus::deviceRead(uint32_t address, unsigned size, uint32_t* value) {
  *value = 0;
  const Aperture* a = find(address);
  if (a == nullptr) {
    const std::string region = regionName(address);
    if (region.empty()) {
      host_.fault("bus fault: load from " + hex32(address) + ", where the chip has no peripheral" +
                  host_.where());
    } else {
      unmodelled(address, false, 0);
    }
    return false;
  }
  const std::string closed = a->gate ? a->gate() : std::string();
  if (!closed.empty()) {
    host_.fault("bus fault: load from " + describe(address) + " while " + closed + host_.where());
    return false;
  }
  if (address % size != 0) {
    host_.fault("bus fault: unaligned " + std::to_string(size) + "-byte load from " +
                describe(address) + host_.where());
    return false;
  }
  const uint32_t offset = (address - a->base) & ~3u;
  uint32_t word = 0;
  if (!a->device->read(offset, &word)) {
    unmodelled(address, false, 0);
    return false;
  }
  const unsigned shift = 8 * (address & 3u);
  const uint32_t mask = size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1);
  *value = (word >> shift) & mask;
  return true;
}

void Bus::deviceWrite(uint32_t address, unsigned size, uint32_t value) {
  const Aperture* a = find(address);
  if (a == nullptr) {
    const std::string region = regionName(address);
    if (region.empty()) {
      host_.fault("bus fault: store of " + hex32(value) + " to " + hex32(address) +
                  ", where the chip has no peripheral" + host_.where());
    } else {
      unmodelled(address, true, value);
    }
    return;
  }
  const std::string closed = a->gate ? a->gate() : std::string();
  if (!closed.empty()) {
    host_.fault("bus fault: store of " + hex32(value) + " to " + describe(address) + " while " +
                closed + host_.where());
    return;
  }
  if (address % size != 0) {
    host_.fault("bus fault: unaligned " + std::to_string(size) + "-byte store to " +
                describe(address) + host_.where());
    return;
  }
  const uint32_t offset = (address - a->base) & ~3u;
  const unsigned shift = 8 * (address & 3u);
  const uint32_t lanes = size >= 4 ? 0xFFFFFFFFu : (((1u << (8 * size)) - 1) << shift);
  if (!a->device->write(offset, value << shift, lanes)) unmodelled(address, true, value);
}

uint32_t Bus::read(uint32_t address, unsigned size) {
  if (!host_.beginAccess(address, size, false)) return 0;
  if (address >= kSramAliasBase && address < kSramAliasBase + kSramAliasSize) {
    const uint32_t bit_index = (address - kSramAliasBase) >> 2;
    return (host_.sram()[bit_index >> 3] >> (bit_index & 7)) & 1u;
  }
  if (address >= kPeriphAliasBase && address < kPeriphAliasBase + kPeriphAliasSize) {
    const uint32_t bit_index = (address - kPeriphAliasBase) >> 2;
    const uint32_t target = kPeriphBase + ((bit_index >> 5) << 2);
    uint32_t word = 0;
    if (!deviceRead(target, 4, &word)) return 0;
    return (word >> (bit_index & 31)) & 1u;
  }
  uint32_t v = 0;
  deviceRead(address, size, &v);
  return v;
}

void Bus::write(uint32_t address, unsigned size, uint32_t value) {
  if (!host_.beginAccess(address, size, true)) return;
  if (address >= kSramAliasBase && address < kSramAliasBase + kSramAliasSize) {
    const uint32_t bit_index = (address - kSramAliasBase) >> 2;
    uint8_t& byte = host_.sram()[bit_index >> 3];
    const uint8_t bit = static_cast<uint8_t>(1u << (bit_index & 7));
    byte = (value & 1u) ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
    return;
  }
  if (address >= kPeriphAliasBase && address < kPeriphAliasBase + kPeriphAliasSize) {
    // The core turns the store into a read-modify-write of the target word.
    const uint32_t bit_index = (address - kPeriphAliasBase) >> 2;
    const uint32_t target = kPeriphBase + ((bit_index >> 5) << 2);
    uint32_t word = 0;
    if (!deviceRead(target, 4, &word)) return;
    const uint32_t bit = 1u << (bit_index & 31);
    deviceWrite(target, 4, (value & 1u) ? (word | bit) : (word & ~bit));
    return;
  }
  deviceWrite(address, size, value);
}

std::optional<uint32_t> Bus::peek(uint32_t address) const {
  const Aperture* a = find(address);
  if (a == nullptr) return std::nullopt;
  return a->device->peek((address - a->base) & ~3u);
}

}  // namespace huectl::sim
