#include "board/inspector.h"

#include <elf.h>

namespace huectl::sim {

std::optional<elf::Symbol> Inspector::programSymbol(const std::string& name) const {
  if (!symbols_) return std::nullopt;
  auto s = image_.symbol(name);
  if (!s || !s->defined) return std::nullopt;
  if (s->type != STT_FUNC && s->type != STT_OBJECT && s->type != STT_NOTYPE) return std::nullopt;
  return s;
}

std::optional<uint32_t> Inspector::symbolAddress(const std::string& name) const {
  const auto s = programSymbol(name);
  if (!s) return std::nullopt;
  return static_cast<uint32_t>(s->value);
}

std::optional<int64_t> Inspector::readVariable(const std::string& name, bool sign_extend) const {
  const auto s = programSymbol(name);
  if (!s || (s->size != 1 && s->size != 2 && s->size != 4)) return std::nullopt;
  const std::vector<uint8_t> bytes = readMemory(static_cast<uint32_t>(s->value), s->size);
  uint32_t v = 0;
  for (size_t i = 0; i < bytes.size(); ++i) v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  switch (s->size) {
    case 1:
      return sign_extend ? static_cast<int64_t>(static_cast<int8_t>(v)) : static_cast<int64_t>(v);
    case 2:
      return sign_extend ? static_cast<int64_t>(static_cast<int16_t>(v)) : static_cast<int64_t>(v);
    default: return static_cast<int64_t>(static_cast<int32_t>(v));
  }
}

std::vector<uint8_t> Inspector::readMemory(uint32_t address, size_t length) const {
  std::vector<uint8_t> out(length, 0);
  for (size_t i = 0; i < length; ++i) {
    const uint64_t a = static_cast<uint64_t>(address) + i;
    if (a > 0xFFFFFFFFu) break;
    if (const uint8_t* p = machine_.memory().at(static_cast<uint32_t>(a), 1)) out[i] = *p;
  }
  return out;
}

uint32_t Inspector::readMemory32(uint32_t address) const {
  if (machine_.memory().at(address, 4) == nullptr) return peekRegister(address);
  const std::vector<uint8_t> b = readMemory(address, 4);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

uint32_t Inspector::peekRegister(uint32_t address) const {
  return machine_.bus().peek(address).value_or(0);
}

std::optional<std::vector<uint8_t>> Inspector::debugRead(uint32_t address, size_t length) const {
  std::vector<uint8_t> out(length, 0);
  for (size_t i = 0; i < length; ++i) {
    const uint64_t a64 = static_cast<uint64_t>(address) + i;
    if (a64 > 0xFFFFFFFFu) return std::nullopt;
    const auto a = static_cast<uint32_t>(a64);
    if (const uint8_t* p = machine_.memory().at(a, 1)) {
      out[i] = *p;
      continue;
    }
    const std::optional<uint32_t> word = machine_.bus().peek(a & ~3u);
    if (!word) return std::nullopt;
    out[i] = static_cast<uint8_t>(*word >> (8 * (a & 3u)));
  }
  return out;
}

bool Inspector::debugWrite(uint32_t address, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return true;
  const auto size = static_cast<uint32_t>(bytes.size());
  if (static_cast<uint64_t>(address) + size > 0x100000000ull) return false;
  for (uint32_t i = 0; i < size; ++i) {
    if (machine_.memory().at(address + i, 1) == nullptr) return false;
  }
  bool flash = false;
  for (uint32_t i = 0; i < size; ++i) {
    *machine_.memory().at(address + i, 1) = bytes[i];
    flash |= regionOf(address + i) == Region::Flash;
  }
  // Code there may have been translated and decoded already.
  if (flash) machine_.executor().forgetCode(address, size);
  return true;
}

}  // namespace huectl::sim
