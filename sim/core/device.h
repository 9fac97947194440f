// The base of the peripheral models and what a model sees of the board.
//
// A model keeps its register map as data: each register with its reset
// value, the bits a store changes and its fields by the data sheet's names
// (in the spirit of QEMU's FIELD() and Renode's field maps). The base class
// handles what every model would otherwise repeat: offsets with no register
// (the bus reports them as unmodelled), stores to read-only registers
// (warned once), register names for reports and stores that set a field the
// model does not implement (warned once, by the field's name).
//
// The bus hands a model whole-word register accesses at word-aligned
// offsets; a narrower store comes with the mask of the bytes it writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/scheduler.h"
#include "huectl/sim/events.h"

namespace huectl::sim {

// What a peripheral model sees of the board around it.
class DeviceContext {
 public:
  virtual ~DeviceContext() = default;
  // Virtual time of the access or timed action being handled.
  virtual uint64_t nowNs() const = 0;
  virtual void emit(Event event) = 0;  // stamped with nowNs()
  virtual void warn(const std::string& text) = 0;
  // Warns only the first time for a key. The models' keys are
  // "<model>.<REGISTER>:<what>" ("UART0.UARTPP:read-only") or
  // "<model>:<what>" for what concerns no one register.
  virtual void warnOnce(const std::string& key, const std::string& text) = 0;
  // Stops the run: the chip would fault here.
  virtual void fault(const std::string& text) = 0;
  // " at pc 0x... (function+0x..: instruction)" for the access being handled.
  virtual std::string where() = 0;
  virtual Scheduler& scheduler() = 0;
  // The core's cycle count at which the instruction making the access being
  // handled starts (outside an access: the count so far).
  virtual uint64_t accessCycle() const = 0;
  // The virtual time at which the core's cycle count reaches cycle, at the
  // current clock (for the models that count system clocks: when an event
  // at a given cycle is due).
  virtual uint64_t cycleNs(uint64_t cycle) const = 0;
};

// A bit field of a register.
struct Field {
  const char* name;
  uint8_t lsb;
  uint8_t width;
  bool modelled = true;  // false: setting it is warned about, it has no effect

  constexpr uint32_t mask() const {
    return (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u)) << lsb;
  }
  constexpr uint32_t get(uint32_t reg) const { return (reg & mask()) >> lsb; }
  constexpr bool in(uint32_t reg) const { return (reg & mask()) != 0; }
  constexpr uint32_t put(uint32_t reg, uint32_t value) const {
    return (reg & ~mask()) | ((value << lsb) & mask());
  }
};

// One register of a model's map.
struct RegisterDef {
  uint32_t offset;
  const char* name;
  uint32_t reset;
  uint32_t writable;  // bits a store changes; 0 = read-only
  std::vector<Field> fields = {};
};

// Storage for a register map, indexed by offset.
class RegisterBank {
 public:
  explicit RegisterBank(std::vector<RegisterDef> defs);
  const std::vector<RegisterDef>& defs() const { return defs_; }
  const RegisterDef* find(uint32_t offset) const;
  bool has(uint32_t offset) const { return find(offset) != nullptr; }
  uint32_t get(uint32_t offset) const {
    const int16_t i = offset < 0x1000 ? index_[offset / 4] : -1;
    return i < 0 ? 0 : values_[static_cast<size_t>(i)];
  }
  uint32_t get(uint32_t offset, const Field& field) const { return field.get(get(offset)); }
  bool isSet(uint32_t offset, const Field& field) const { return field.in(get(offset)); }
  void set(uint32_t offset, uint32_t value) {
    const int16_t i = offset < 0x1000 ? index_[offset / 4] : -1;
    if (i >= 0) values_[static_cast<size_t>(i)] = value;
  }
  // value under mask, limited to the writable bits; returns the new value.
  uint32_t store(uint32_t offset, uint32_t value, uint32_t mask);
  void reset();

 private:
  std::vector<RegisterDef> defs_;
  std::vector<uint32_t> values_;
  std::vector<int16_t> index_;  // offset / 4 -> definition, -1 for none
};

class Device {
 public:
  Device(std::string name, uint32_t size, std::vector<RegisterDef> registers,
         DeviceContext& context)
      : name_(std::move(name)), size_(size), regs_(std::move(registers)), context_(context) {}
  virtual ~Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& name() const { return name_; }
  uint32_t size() const { return size_; }

  // The bus's entry points. read and write return false when no register
  // is at the offset.
  bool read(uint32_t offset, uint32_t* value);
  bool write(uint32_t offset, uint32_t value, uint32_t mask);
  // The value a read would return, without its side effects.
  std::optional<uint32_t> peek(uint32_t offset) const;
  // "GPIODIR", or "" where the model has no register.
  virtual std::string registerName(uint32_t offset) const;
  // The registers a debugger's view lists: the table, and any the model
  // serves outside it (GPIODATA, at the one address where every bit shows).
  virtual std::vector<RegisterDef> viewRegisters() const { return regs_.defs(); }
  // Back to the reset state.
  virtual void reset() { regs_.reset(); }

  // For skipping idle polling passes: a model's registers change only through
  // accesses, scheduled actions and the pins, unless the model says otherwise
  // here. Until when (virtual ns) a load at offset returns what it returns now
  // and changes nothing; 0 when a load has a side effect or the model cannot
  // tell (the default).
  static constexpr uint64_t kForever = ~uint64_t{0};
  virtual uint64_t loadSteadyUntil(uint32_t offset) const {
    (void)offset;
    return 0;
  }
  // Whether a store of value under mask would change nothing at all (the
  // default: it may).
  virtual bool storeChangesNothing(uint32_t offset, uint32_t value, uint32_t mask) const {
    (void)offset, (void)value, (void)mask;
    return false;
  }

 protected:
  // A model's own handling, called for offsets with a register (or claimed
  // by claims()). load() may have side effects; value() must not.
  virtual uint32_t load(uint32_t offset) { return value(offset); }
  virtual uint32_t value(uint32_t offset) const { return regs_.get(offset); }
  // Returns false to leave the store to the default path: ignored and
  // warned once for a read-only register, else the writable bits stored.
  virtual bool store(uint32_t offset, uint32_t value, uint32_t mask) {
    (void)offset, (void)value, (void)mask;
    return false;
  }
  // Offsets outside the register table the model handles itself (GPIODATA).
  virtual bool claims(uint32_t offset) const {
    (void)offset;
    return false;
  }

  DeviceContext& context() const { return context_; }
  RegisterBank& regs() { return regs_; }
  const RegisterBank& regs() const { return regs_; }

 private:
  std::string name_;
  uint32_t size_;
  RegisterBank regs_;
  DeviceContext& context_;

  void checkUnmodelledFields(const RegisterDef& def);
};

std::string hex32(uint32_t value);  // "0x0000abcd"
std::string hex8(uint32_t value);   // "0xab"

}  // namespace huectl::sim
