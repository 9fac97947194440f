// The memory map of the TM4C123GH6PM as the emulated core sees it beyond
// flash and SRAM: the peripheral region with its clock gates, the bit-band
// aliases of SRAM and of the peripherals, and the private peripheral bus.
//
// Every access is routed to the model of its register block. An access to a
// block that exists on the chip but has no model, or to a register a model
// lacks, is an "unmodelled register" report (a stop in strict mode, a warning
// otherwise); an access to a block whose clock is off, or to an address where
// the chip has nothing, is a bus fault.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devices/device.h"

namespace huectl::sim {

// The bus's view of the board.
class BusHost : public DeviceHost {
 public:
  // Called before every access is handled (brings the line and timers up to
  // the access's time). Returns false when the run has stopped: the access is
  // then dropped.
  virtual bool beginAccess(uint32_t address, unsigned size, bool write) = 0;
  virtual uint8_t* sram() = 0;
};

class Bus {
 public:
  static constexpr uint32_t kFlashBase = 0x00000000, kFlashSize = 0x40000;
  static constexpr uint32_t kRomBase = 0x01000000, kRomSize = 0x10000;
  static constexpr uint32_t kSramBase = 0x20000000, kSramSize = 0x8000;
  static constexpr uint32_t kSramAliasBase = 0x22000000, kSramAliasSize = kSramSize * 32;
  static constexpr uint32_t kPeriphBase = 0x40000000, kPeriphSize = 0x100000;
  static constexpr uint32_t kPeriphAliasBase = 0x42000000, kPeriphAliasSize = 0x2000000;
  static constexpr uint32_t kPpbBase = 0xE0000000, kPpbSize = 0x100000;

  // "" when the block may be accessed; otherwise why the chip raises a bus fault.
  using Gate = std::function<std::string()>;

  explicit Bus(BusHost& host) : host_(host) {}

  // Attaches a model at an aperture (a model may have more than one).
  void attach(Device* device, uint32_t base, Gate gate);

  // Accesses at absolute addresses inside the MMIO regions.
  uint32_t read(uint32_t address, unsigned size);
  void write(uint32_t address, unsigned size, uint32_t value);
  std::optional<uint32_t> peek(uint32_t address) const;

  // "GPIO port F GPIODIR (0x40025400)" or "no peripheral (0x40080000)".
  std::string describe(uint32_t address) const;
  // The chip's name for the region holding an address ("" where it has nothing).
  static std::string regionName(uint32_t address);

 private:
  struct Aperture {
    Device* device;
    uint32_t base;
    Gate gate;
  };
  BusHost& host_;
  std::vector<Aperture> apertures_;

  const Aperture* find(uint32_t address) const;
  bool deviceRead(uint32_t address, unsigned size, uint32_t* value);
  void deviceWrite(uint32_t address, unsigned size, uint32_t value);
  void unmodelled(uint32_t address, bool write, uint32_t value);
};

}  // namespace huectl::sim
