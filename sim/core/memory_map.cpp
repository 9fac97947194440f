#include "core/memory_map.h"

namespace huectl::sim {

using namespace memory;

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

const char* scsRegion(uint32_t address) {
  if (address >= 0xE000E010 && address < 0xE000E020) return "SysTick";
  if (address >= 0xE000E100 && address < 0xE000E500) return "NVIC";
  if (address >= 0xE000ED90 && address < 0xE000EDC0) return "MPU";
  if (address >= 0xE000EDF0 && address < 0xE000EE00) return "debug";
  if (address == 0xE000EF00) return "NVIC (STIR)";
  return "system control block";
}

bool inside(uint32_t address, uint32_t base, uint32_t size) {
  return address >= base && address - base < size;
}

const Block* blockOf(uint32_t address) {
  for (const Block& b : kBlocks) {
    if (inside(address, b.base, b.size)) return &b;
  }
  return nullptr;
}

}  // namespace

Region regionOf(uint32_t address) {
  if (inside(address, kFlashBase, kFlashSize)) return Region::Flash;
  if (inside(address, kRomBase, kRomSize)) return Region::Rom;
  if (inside(address, kSramBase, kSramSize)) return Region::Sram;
  if (inside(address, kSramAliasBase, kSramAliasSize)) return Region::SramAlias;
  if (inside(address, 0xE000E000, 0x1000)) return Region::Ppb;
  if (const Block* b = blockOf(address))
    return b->base >= kPpbBase ? Region::Ppb : Region::Peripheral;
  if (inside(address, kPeriphAliasBase, kPeriphAliasSize)) {
    const uint32_t target = kPeriphBase + (((address - kPeriphAliasBase) >> 5) & ~3u);
    return regionOf(target) == Region::None ? Region::None : Region::PeripheralAlias;
  }
  return Region::None;
}

std::string regionName(uint32_t address) {
  switch (regionOf(address)) {
    case Region::None: return "";
    case Region::Flash: return "flash";
    case Region::Rom: return "on-chip ROM";
    case Region::Sram: return "SRAM";
    case Region::SramAlias: return "SRAM bit-band alias";
    case Region::PeripheralAlias:
      return "bit-band alias of " +
             regionName(kPeriphBase + (((address - kPeriphAliasBase) >> 5) & ~3u));
    case Region::Peripheral:
    case Region::Ppb:
      if (inside(address, 0xE000E000, 0x1000)) return scsRegion(address);
      return blockOf(address)->name;
  }
  return "";
}

const uint8_t* Memory::at(uint32_t address, uint32_t size) const {
  if (static_cast<uint64_t>(address) + size <= kFlashBase + kFlashSize)
    return flash.data() + address;
  if (address >= kSramBase && static_cast<uint64_t>(address) + size <= kSramBase + kSramSize)
    return sram.data() + (address - kSramBase);
  return nullptr;
}

uint8_t* Memory::at(uint32_t address, uint32_t size) {
  return const_cast<uint8_t*>(static_cast<const Memory*>(this)->at(address, size));
}

}  // namespace huectl::sim
