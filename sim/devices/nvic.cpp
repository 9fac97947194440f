#include "devices/nvic.h"

#include <string>
#include <vector>

namespace huectl::sim {

namespace {

constexpr uint32_t kIser = 0x000, kIcer = 0x080, kIspr = 0x100, kIcpr = 0x180, kIabr = 0x200,
                   kIpr = 0x300;
constexpr unsigned kWords = (Exceptions::kIrqs + 31) / 32;       // 5
constexpr unsigned kIprRegisters = (Exceptions::kIrqs + 3) / 4;  // 35

// The bits of word w that stand for an IRQ the chip has.
constexpr uint32_t implemented(unsigned w) {
  const unsigned first = 32 * w;
  return Exceptions::kIrqs - first >= 32 ? 0xFFFFFFFFu : (1u << (Exceptions::kIrqs - first)) - 1u;
}

// The priority bytes of IPRn that stand for an IRQ the chip has, 3 bits each.
constexpr uint32_t priorityBits(unsigned n) {
  uint32_t m = 0;
  for (unsigned b = 0; b < 4; ++b) {
    if (4 * n + b < Exceptions::kIrqs) m |= uint32_t{Exceptions::kPriorityMask} << (8 * b);
  }
  return m;
}

// ARMv7-M Architecture Reference Manual, B3.4 (NVIC); TM4C123GH6PM data
// sheet, NVIC register map: every register resets to 0.
std::vector<RegisterDef> registers() {
  std::vector<RegisterDef> r;
  const struct {
    uint32_t base;
    const char* name;
    bool writable;
  } groups[] = {{kIser, "ISER", true},
                {kIcer, "ICER", true},
                {kIspr, "ISPR", true},
                {kIcpr, "ICPR", true},
                {kIabr, "IABR", false}};
  static constexpr const char* kGroupNames[5][kWords] = {
      {"ISER0", "ISER1", "ISER2", "ISER3", "ISER4"},
      {"ICER0", "ICER1", "ICER2", "ICER3", "ICER4"},
      {"ISPR0", "ISPR1", "ISPR2", "ISPR3", "ISPR4"},
      {"ICPR0", "ICPR1", "ICPR2", "ICPR3", "ICPR4"},
      {"IABR0", "IABR1", "IABR2", "IABR3", "IABR4"}};
  for (unsigned g = 0; g < 5; ++g) {
    for (unsigned w = 0; w < kWords; ++w) {
      r.push_back(
          {groups[g].base + 4 * w, kGroupNames[g][w], 0, groups[g].writable ? implemented(w) : 0});
    }
  }
  static const std::vector<std::string> ipr_names = [] {
    std::vector<std::string> n;
    for (unsigned i = 0; i < kIprRegisters; ++i) n.push_back("IPR" + std::to_string(i));
    return n;
  }();
  for (unsigned n = 0; n < kIprRegisters; ++n)
    r.push_back({kIpr + 4 * n, ipr_names[n].c_str(), 0, priorityBits(n)});
  r.push_back({Nvic::kStir, "STIR", 0, 0x1FF, {{"INTID", 0, 9}}});
  return r;
}

}  // namespace

Nvic::Nvic(DeviceContext& context, Exceptions& exceptions)
    : Device("NVIC", kStir + 4, registers(), context), exceptions_(exceptions) {}

void Nvic::reset() {
  Device::reset();
  exceptions_.reset();
}

uint32_t Nvic::value(uint32_t offset) const {
  if (offset == kStir) return 0;  // write-only
  if (offset >= kIpr) {
    const unsigned first = (offset - kIpr);  // 4 IRQs a register
    uint32_t v = 0;
    for (unsigned b = 0; b < 4; ++b) {
      v |= uint32_t{exceptions_.priorityByte(exception::kFirstIrq + first + b)} << (8 * b);
    }
    return v;
  }
  const unsigned group = offset / 0x80, w = (offset % 0x80) / 4;
  uint32_t v = 0;
  for (unsigned bit = 0; bit < 32; ++bit) {
    const unsigned n = exception::kFirstIrq + 32 * w + bit;
    bool on = false;
    switch (group) {
      case 0:
      case 1: on = exceptions_.enabled(n); break;
      case 2:
      case 3: on = exceptions_.pending(n); break;
      default: on = exceptions_.active(n); break;
    }
    if (on) v |= 1u << bit;
  }
  return v;
}

bool Nvic::store(uint32_t offset, uint32_t value, uint32_t mask) {
  if (offset == kStir) {
    const uint32_t irq = value & mask & 0x1FF;
    if (irq < Exceptions::kIrqs) exceptions_.setPending(exception::kFirstIrq + irq);
    return true;
  }
  if (offset >= kIpr) {  // byte-accessible: the bytes the store writes
    for (unsigned b = 0; b < 4; ++b) {
      if (((mask >> (8 * b)) & 0xFFu) == 0) continue;
      exceptions_.setPriorityByte(exception::kFirstIrq + (offset - kIpr) + b,
                                  static_cast<uint8_t>(value >> (8 * b)));
    }
    return true;
  }
  if (offset >= kIabr) return false;  // IABR: read-only
  const unsigned group = offset / 0x80, w = (offset % 0x80) / 4;
  const uint32_t bits = value & mask & implemented(w);
  for (unsigned bit = 0; bit < 32; ++bit) {
    if (((bits >> bit) & 1u) == 0) continue;
    const unsigned n = exception::kFirstIrq + 32 * w + bit;
    switch (group) {
      case 0: exceptions_.setEnabled(n, true); break;
      case 1: exceptions_.setEnabled(n, false); break;
      case 2: exceptions_.setPending(n); break;
      default: exceptions_.clearPending(n); break;
    }
  }
  return true;
}

}  // namespace huectl::sim
