#include "devices/scb.h"

namespace huectl::sim {

namespace {

constexpr uint32_t kCpuid = 0xD00, kVtor = 0xD08, kAircr = 0xD0C, kCcr = 0xD14, kCpacrOff = 0xD88;

// ARMv7-M Architecture Reference Manual / Cortex-M4 TRM reset values.
const std::vector<RegisterDef> kRegisters = {
    {0x008, "ACTLR", 0x00000000, 0x00000307},  {kCpuid, "CPUID", 0x410FC241, 0},  // Cortex-M4 r0p1
    {kVtor, "VTOR", 0x00000000, 0xFFFFFC00},   {kAircr, "AIRCR", 0xFA050000, 0x00000700},
    {0xD10, "SCR", 0x00000000, 0x00000016},    {kCcr, "CCR", 0x00000200, 0x0000031B},
    {0xD18, "SHPR1", 0x00000000, 0x00FFFFFF},  {0xD1C, "SHPR2", 0x00000000, 0xFF000000},
    {0xD20, "SHPR3", 0x00000000, 0xFFFF0000},  {kCpacrOff, "CPACR", 0x00000000, 0x00F00000},
    {0xF34, "FPCCR", 0xC0000000, 0xC0000000},  {0xF38, "FPCAR", 0x00000000, 0xFFFFFFF8},
    {0xF3C, "FPDSCR", 0x00000000, 0x07C00000},
};

}  // namespace

Scb::Scb(DeviceHost& host)
    : Device("system control block", kBase, 0x1000, host), regs_(kRegisters) {}

void Scb::reset() { regs_.reset(); }

std::string Scb::registerName(uint32_t offset) const {
  const RegisterDef* s = regs_.find(offset);
  return s != nullptr ? s->name : "";
}

uint32_t Scb::cpacr() const { return regs_.get(kCpacrOff); }

bool Scb::fpuEnabled() const {
  const uint32_t cp10 = (cpacr() >> 20) & 3u, cp11 = (cpacr() >> 22) & 3u;
  auto grants = [](uint32_t v) { return v == 1 || v == 3; };
  return grants(cp10) && grants(cp11);
}

std::optional<uint32_t> Scb::peek(uint32_t offset) const {
  if (!regs_.has(offset)) return std::nullopt;
  return regs_.get(offset);
}

bool Scb::read(uint32_t offset, uint32_t* value) {
  if (!regs_.has(offset)) return false;
  *value = regs_.get(offset);
  return true;
}

bool Scb::write(uint32_t offset, uint32_t value, uint32_t mask) {
  const RegisterDef* def = regs_.find(offset);
  if (def == nullptr) return false;
  switch (offset) {
    case kAircr:
      if ((value >> 16) != 0x05FA) {
        host().warn("AIRCR store of " + hex32(value) +
                    " ignored: it needs the key 0x05fa in bits 31:16" + host().where());
        return true;
      }
      if (value & 0x4u) {
        host().fault(
            "AIRCR.SYSRESETREQ requests a system reset, which the virtual board does not model" +
            host().where());
        return true;
      }
      regs_.store(offset, value, mask);
      return true;
    case kCcr: {
      const uint32_t v = regs_.store(offset, value, mask);
      if (v & 0x18u) {
        host().warnOnce("scb:ccr",
                        "CCR " + hex32(v) +
                            " enables the unaligned or divide-by-zero trap, which is not modelled" +
                            host().where());
      }
      return true;
    }
    case kVtor: {
      const uint32_t v = regs_.store(offset, value, mask);
      if (v != 0) {
        host().warnOnce("scb:vtor", "VTOR moved to " + hex32(v) + "; exceptions are not modelled" +
                                        host().where());
      }
      return true;
    }
    default:
      if (def->writable == 0) {
        host().warnOnce(
            "scb:ro" + std::to_string(offset),
            std::string("store to the read-only ") + def->name + " ignored" + host().where());
        return true;
      }
      regs_.store(offset, value, mask);
      return true;
  }
}

}  // namespace huectl::sim
