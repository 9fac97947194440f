// The memory map beyond flash and SRAM as the emulated core reaches it: the
// peripheral region with its apertures and gates, the bit-band aliases of
// SRAM and of the peripherals, and the private peripheral bus.
//
// Every access is routed to the model attached at its aperture. An access to
// a block that exists on the chip but has no model, or to a register a model
// lacks, is an "unmodelled register" report (a stop in strict mode, a warning
// otherwise); an access through a closed gate (clock off, block in reset,
// the other aperture selected) or where the chip has nothing is a bus fault.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/device.h"

namespace huectl::sim {

// What the bus needs of the board beyond a device's context.
class BusContext : public DeviceContext {
 public:
  // Called before every access is handled (brings the line and timers up to
  // the access's time). Returns false when the run has stopped: the access is
  // then dropped.
  virtual bool beginAccess(uint32_t address, bool write) = 0;
  virtual bool strict() const = 0;
};

class Bus {
 public:
  // "" while the block may be accessed; otherwise why the chip raises a bus fault.
  using Gate = std::function<std::string()>;

  Bus(BusContext& context, uint8_t* sram) : context_(context), sram_(sram) {}

  // Attaches a model at an aperture (a model may have more than one): its
  // offsets count from base; the aperture covers size bytes from offset from
  // (size 0: the rest of the model). Where apertures overlap, the one
  // attached first is reached.
  void attach(Device* device, uint32_t base, Gate gate, uint32_t from = 0, uint32_t size = 0);

  // The core's accesses at absolute addresses inside the MMIO regions.
  uint32_t read(uint32_t address, unsigned size);
  void write(uint32_t address, unsigned size, uint32_t value);
  // The word a model would return at address (bit-band aliases: the bit),
  // without side effects and whatever the gates say; nullopt where no model
  // has a register.
  std::optional<uint32_t> peek(uint32_t address) const;
  // For skipping idle polling passes: until when a load at address returns
  // the same value with no side effect (0: it may not), and whether a store
  // would change nothing. Both false-safe: any doubt says no.
  uint64_t loadSteadyUntil(uint32_t address, unsigned size) const;
  bool storeChangesNothing(uint32_t address, unsigned size, uint32_t value) const;

  // "GPIO port F GPIODIR (0x40025400)" or "no peripheral (0x40080000)".
  std::string describe(uint32_t address) const;

 private:
  struct Aperture {
    Device* device;
    uint32_t base;
    Gate gate;
    uint32_t from, size;
  };
  BusContext& context_;
  uint8_t* sram_;
  std::vector<Aperture> apertures_;

  const Aperture* find(uint32_t address) const;
  bool deviceRead(uint32_t address, unsigned size, uint32_t* value);
  void deviceWrite(uint32_t address, unsigned size, uint32_t value);
  void unmodelled(uint32_t address, bool write, uint32_t value);
};

}  // namespace huectl::sim
