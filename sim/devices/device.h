// What every peripheral model sees of the board, and the base of the models.
//
// Each model (sysctl.cpp, gpio.cpp, uart.cpp, scb.cpp) keeps its register map,
// reset values and read/write handling side by side. The bus hands a model
// whole-word register accesses at word-aligned offsets; a narrower store comes
// with the mask of the bytes it writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/scheduler.h"
#include "huectl/sim/board.h"

namespace huectl::sim {

class DeviceHost {
 public:
  virtual ~DeviceHost() = default;
  // Virtual time of the access or timed action being handled.
  virtual uint64_t nowNs() const = 0;
  virtual void emit(Event event) = 0;  // stamped with nowNs()
  virtual void warn(const std::string& text) = 0;
  // Warns only the first time for a key.
  virtual void warnOnce(const std::string& key, const std::string& text) = 0;
  // Stops the run: the chip would fault here.
  virtual void fault(const std::string& text) = 0;
  // " at pc 0x... (function+0x..: instruction)" for the access being handled.
  virtual std::string where() = 0;
  virtual Scheduler& scheduler() = 0;
  // System control changed the system clock.
  virtual void clockChanged() = 0;
  virtual bool strict() const = 0;
};

// One register of a model's map.
struct RegisterDef {
  uint32_t offset;
  const char* name;
  uint32_t reset;
  uint32_t writable;  // bits a store changes; 0 = read-only
};

// Storage for a register map, indexed by offset.
class RegisterBank {
 public:
  explicit RegisterBank(const std::vector<RegisterDef>& defs);
  const RegisterDef* find(uint32_t offset) const;
  bool has(uint32_t offset) const { return find(offset) != nullptr; }
  uint32_t get(uint32_t offset) const {
    const int16_t i = offset < 0x1000 ? index_[offset / 4] : -1;
    return i < 0 ? 0 : values_[static_cast<size_t>(i)];
  }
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
  Device(std::string name, uint32_t base, uint32_t size, DeviceHost& host)
      : name_(std::move(name)), base_(base), size_(size), host_(host) {}
  virtual ~Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& name() const { return name_; }
  uint32_t base() const { return base_; }
  uint32_t size() const { return size_; }

  // Returns false when the register is not modelled.
  virtual bool read(uint32_t offset, uint32_t* value) = 0;
  virtual bool write(uint32_t offset, uint32_t value, uint32_t mask) = 0;
  // The value a read would return, without its side effects.
  virtual std::optional<uint32_t> peek(uint32_t offset) const = 0;
  virtual std::string registerName(uint32_t offset) const = 0;
  virtual void reset() = 0;

 protected:
  DeviceHost& host() const { return host_; }

 private:
  std::string name_;
  uint32_t base_;
  uint32_t size_;
  DeviceHost& host_;
};

std::string hex32(uint32_t value);  // "0x0000abcd"
std::string hex8(uint32_t value);   // "0xab"

}  // namespace huectl::sim
