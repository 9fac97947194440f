#include "devices/device.h"

#include <cstdio>

namespace huectl::sim {

RegisterBank::RegisterBank(const std::vector<RegisterDef>& defs)
    : defs_(defs), values_(defs.size()), index_(1024, -1) {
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
