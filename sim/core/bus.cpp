#include "core/bus.h"

#include "core/memory_map.h"

namespace huectl::sim {

using namespace memory;

void Bus::attach(Device* device, uint32_t base, Gate gate, uint32_t from, uint32_t size) {
  apertures_.push_back(
      Aperture{device, base, std::move(gate), from, size != 0 ? size : device->size() - from});
}

const Bus::Aperture* Bus::find(uint32_t address) const {
  for (const Aperture& a : apertures_) {
    if (address >= a.base + a.from && address - (a.base + a.from) < a.size) return &a;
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
                     "the unmodelled register " + describe(address) + context_.where();
  if (context_.strict()) {
    // Each tool names its own switch for a warning instead.
    context_.fault(text + " " + kStrictModeStop);
  } else {
    context_.warnOnce("unmodelled:" + hex32(address), text + ": reads 0, stores are ignored");
  }
}

bool Bus::deviceRead(uint32_t address, unsigned size, uint32_t* value) {
  *value = 0;
  const Aperture* a = find(address);
  if (a == nullptr) {
    if (regionOf(address) == Region::None) {
      context_.fault("bus fault: load from " + hex32(address) +
                     ", where the chip has no peripheral" + context_.where());
    } else {
      unmodelled(address, false, 0);
    }
    return false;
  }
  const std::string closed = a->gate ? a->gate() : std::string();
  if (!closed.empty()) {
    context_.fault("bus fault: load from " + describe(address) + " while " + closed +
                   context_.where());
    return false;
  }
  if (address % size != 0) {
    context_.fault("bus fault: unaligned " + std::to_string(size) + "-byte load from " +
                   describe(address) + context_.where());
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
    if (regionOf(address) == Region::None) {
      context_.fault("bus fault: store of " + hex32(value) + " to " + hex32(address) +
                     ", where the chip has no peripheral" + context_.where());
    } else {
      unmodelled(address, true, value);
    }
    return;
  }
  const std::string closed = a->gate ? a->gate() : std::string();
  if (!closed.empty()) {
    context_.fault("bus fault: store of " + hex32(value) + " to " + describe(address) + " while " +
                   closed + context_.where());
    return;
  }
  if (address % size != 0) {
    context_.fault("bus fault: unaligned " + std::to_string(size) + "-byte store to " +
                   describe(address) + context_.where());
    return;
  }
  const uint32_t offset = (address - a->base) & ~3u;
  const unsigned shift = 8 * (address & 3u);
  const uint32_t lanes = size >= 4 ? 0xFFFFFFFFu : (((1u << (8 * size)) - 1) << shift);
  if (!a->device->write(offset, value << shift, lanes)) unmodelled(address, true, value);
}

uint32_t Bus::read(uint32_t address, unsigned size) {
  if (!context_.beginAccess(address, false)) return 0;
  if (address >= kSramAliasBase && address < kSramAliasBase + kSramAliasSize) {
    const uint32_t bit_index = (address - kSramAliasBase) >> 2;
    return (sram_[bit_index >> 3] >> (bit_index & 7)) & 1u;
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
  if (!context_.beginAccess(address, true)) return;
  if (address >= kSramAliasBase && address < kSramAliasBase + kSramAliasSize) {
    const uint32_t bit_index = (address - kSramAliasBase) >> 2;
    uint8_t& byte = sram_[bit_index >> 3];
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

uint64_t Bus::loadSteadyUntil(uint32_t address, unsigned size) const {
  if (address >= kSramAliasBase && address < kSramAliasBase + kSramAliasSize)
    return Device::kForever;  // a bit of SRAM: a store to it is seen as one
  if (address >= kPeriphAliasBase && address < kPeriphAliasBase + kPeriphAliasSize) {
    address = kPeriphBase + ((((address - kPeriphAliasBase) >> 2) >> 5) << 2);
    size = 4;
  }
  const Aperture* a = find(address);
  if (a == nullptr || address % size != 0 || (a->gate && !a->gate().empty())) return 0;
  return a->device->loadSteadyUntil((address - a->base) & ~3u);
}

bool Bus::storeChangesNothing(uint32_t address, unsigned size, uint32_t value) const {
  if (address >= kSramAliasBase && address < kSramAliasBase + kSramAliasSize) {
    const uint32_t bit_index = (address - kSramAliasBase) >> 2;
    return ((sram_[bit_index >> 3] >> (bit_index & 7)) & 1u) == (value & 1u);
  }
  const Aperture* a = find(address);
  if (a == nullptr || address % size != 0 || (a->gate && !a->gate().empty())) return false;
  const unsigned shift = 8 * (address & 3u);
  const uint32_t lanes = size >= 4 ? 0xFFFFFFFFu : (((1u << (8 * size)) - 1) << shift);
  return a->device->storeChangesNothing((address - a->base) & ~3u, value << shift, lanes);
}

std::optional<uint32_t> Bus::peek(uint32_t address) const {
  if (address >= kSramAliasBase && address < kSramAliasBase + kSramAliasSize) {
    const uint32_t bit_index = (address - kSramAliasBase) >> 2;
    return (sram_[bit_index >> 3] >> (bit_index & 7)) & 1u;
  }
  if (address >= kPeriphAliasBase && address < kPeriphAliasBase + kPeriphAliasSize) {
    const uint32_t bit_index = (address - kPeriphAliasBase) >> 2;
    const std::optional<uint32_t> word = peek(kPeriphBase + ((bit_index >> 5) << 2));
    if (!word) return std::nullopt;
    return (*word >> (bit_index & 31)) & 1u;
  }
  const Aperture* a = find(address);
  if (a == nullptr) return std::nullopt;
  return a->device->peek((address - a->base) & ~3u);
}

}  // namespace huectl::sim
