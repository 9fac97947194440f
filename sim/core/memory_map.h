// The TM4C123GH6PM's address space as the core sees it: flash, SRAM, the
// bit-band aliases, the peripheral region and the private peripheral bus,
// and the memory the board gives to flash and SRAM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace huectl::sim {

namespace memory {
inline constexpr uint32_t kFlashBase = 0x00000000, kFlashSize = 0x40000;
inline constexpr uint32_t kRomBase = 0x01000000, kRomSize = 0x10000;
inline constexpr uint32_t kSramBase = 0x20000000, kSramSize = 0x8000;
inline constexpr uint32_t kSramAliasBase = 0x22000000, kSramAliasSize = kSramSize * 32;
inline constexpr uint32_t kPeriphBase = 0x40000000, kPeriphSize = 0x100000;
inline constexpr uint32_t kPeriphAliasBase = 0x42000000, kPeriphAliasSize = 0x2000000;
inline constexpr uint32_t kPpbBase = 0xE0000000, kPpbSize = 0x100000;
}  // namespace memory

// Where an address lies, coarsely.
enum class Region {
  None,  // the chip has nothing here
  Flash,
  Rom,
  Sram,
  SramAlias,
  Peripheral,  // a register block of the peripheral region
  PeripheralAlias,
  Ppb,  // private peripheral bus
};
Region regionOf(uint32_t address);
// The chip's name for what holds an address ("flash", "GPIO port F",
// "SysTick", "bit-band alias of UART0"), "" where it has nothing.
std::string regionName(uint32_t address);

// Flash and SRAM contents, owned by the board.
struct Memory {
  std::vector<uint8_t> flash = std::vector<uint8_t>(memory::kFlashSize, 0xFF);  // erased
  std::vector<uint8_t> sram = std::vector<uint8_t>(memory::kSramSize);

  // size bytes at address, all in flash or all in SRAM; nullptr otherwise.
  const uint8_t* at(uint32_t address, uint32_t size) const;
  uint8_t* at(uint32_t address, uint32_t size);
};

}  // namespace huectl::sim
