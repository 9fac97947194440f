#include "core/device.h"

#include <cstdio>

namespace huectl::sim {

RegisterBank::RegisterBank(std::vector<RegisterDef> defs)
    : defs_(std::move(defs)), values_(defs_.size()), index_(1024, -1) {
  for (size_t i = 0; i < defs_.size(); ++i)
    index_[(defs_[i].offset & 0xFFF) / 4] = static_cast<int16_t>(i);
  reset();
}

const RegisterDef* RegisterBank::find(uint32_t offset) const {
  if (offset >= 0x1000) return nullptr;
  const int16_t i = index_[offset / 4];
  return i < 0 ? nullptr : &defs_[static_cast<size_t>(i)];
}

uint32_t RegisterBank::store(uint32_t offset, uint32_t value, uint32_t mask) {
  const int16_t i = offset < 0x1000 ? index_[offset / 4] : -1;
  if (i < 0) return 0;
  uint32_t& v = values_[static_cast<size_t>(i)];
  const uint32_t m = mask & defs_[static_cast<size_t>(i)].writable;
  v = (v & ~m) | (value & m);
  return v;
}

void RegisterBank::reset() {
  for (size_t i = 0; i < defs_.size(); ++i) values_[i] = defs_[i].reset;
}

bool Device::read(uint32_t offset, uint32_t* value) {
  if (!regs_.has(offset) && !claims(offset)) return false;
  *value = load(offset);
  return true;
}

std::optional<uint32_t> Device::peek(uint32_t offset) const {
  if (!regs_.has(offset) && !claims(offset)) return std::nullopt;
  return value(offset);
}

bool Device::write(uint32_t offset, uint32_t value, uint32_t mask) {
  const RegisterDef* def = regs_.find(offset);
  if (def == nullptr && !claims(offset)) return false;
  if (!store(offset, value, mask) && def != nullptr) {
    if (def->writable == 0) {
      context_.warnOnce(
          name_ + "." + def->name + ":read-only",
          name_ + " store to the read-only " + def->name + " ignored" + context_.where());
    } else {
      regs_.store(offset, value, mask);
    }
  }
  if (def != nullptr) checkUnmodelledFields(*def);
  return true;
}

void Device::checkUnmodelledFields(const RegisterDef& def) {
  const uint32_t now = regs_.get(def.offset);
  for (const Field& f : def.fields) {
    if (f.modelled || !f.in(now)) continue;
    const std::string field = std::string(def.name) + "." + f.name;
    context_.warnOnce(name_ + "." + field + ":unmodelled",
                      name_ + " " + def.name + " " + hex32(now) + " sets " + field +
                          ", which is not modelled" + context_.where());
  }
}

std::string Device::registerName(uint32_t offset) const {
  const RegisterDef* def = regs_.find(offset);
  return def != nullptr ? def->name : "";
}

std::string hex32(uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", value);
  return buf;
}

std::string hex8(uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%02x", value);
  return buf;
}

}  // namespace huectl::sim
