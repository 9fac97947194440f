#include "devices/scb.h"

namespace huectl::sim {

namespace {

constexpr uint32_t kCpuid = 0xD00, kVtor = 0xD08, kAircr = 0xD0C, kCcr = 0xD14, kCpacr = 0xD88;

namespace aircr {
constexpr Field SYSRESETREQ{"SYSRESETREQ", 2, 1}, VECTKEY{"VECTKEY", 16, 16};
constexpr uint32_t kKey = 0x05FA;
}  // namespace aircr
namespace ccr {
constexpr Field UNALIGN_TRP{"UNALIGN_TRP", 3, 1, false}, DIV_0_TRP{"DIV_0_TRP", 4, 1, false};
}
namespace cpacr {
constexpr Field CP10{"CP10", 20, 2}, CP11{"CP11", 22, 2};
}

// ARMv7-M Architecture Reference Manual / Cortex-M4 TRM reset values.
std::vector<RegisterDef> registers() {
  return {
      {0x008, "ACTLR", 0x00000000, 0x00000307},
      {kCpuid, "CPUID", 0x410FC241, 0},  // Cortex-M4 r0p1
      {kVtor, "VTOR", 0x00000000, 0xFFFFFC00},
      {kAircr, "AIRCR", 0xFA050000, 0x00000700, {aircr::SYSRESETREQ, aircr::VECTKEY}},
      {0xD10, "SCR", 0x00000000, 0x00000016},
      {kCcr, "CCR", 0x00000200, 0x0000031B, {ccr::UNALIGN_TRP, ccr::DIV_0_TRP}},
      {0xD18, "SHPR1", 0x00000000, 0x00FFFFFF},
      {0xD1C, "SHPR2", 0x00000000, 0xFF000000},
      {0xD20, "SHPR3", 0x00000000, 0xFFFF0000},
      {kCpacr, "CPACR", 0x00000000, 0x00F00000, {cpacr::CP10, cpacr::CP11}},
      {0xF34, "FPCCR", 0xC0000000, 0xC0000000},
      {0xF38, "FPCAR", 0x00000000, 0xFFFFFFF8},
      {0xF3C, "FPDSCR", 0x00000000, 0x07C00000},
  };
}

}  // namespace

Scb::Scb(DeviceContext& context) : Device("system control block", 0x1000, registers(), context) {}

uint32_t Scb::cpacr() const { return regs().get(kCpacr); }

bool Scb::fpuEnabled() const {
  auto grants = [](uint32_t v) { return v == 1 || v == 3; };
  return grants(regs().get(kCpacr, cpacr::CP10)) && grants(regs().get(kCpacr, cpacr::CP11));
}

bool Scb::store(uint32_t offset, uint32_t value, uint32_t mask) {
  switch (offset) {
    case kAircr:
      if (aircr::VECTKEY.get(value) != aircr::kKey) {
        context().warn("AIRCR store of " + hex32(value) +
                       " ignored: it needs the key 0x05fa in bits 31:16" + context().where());
        return true;
      }
      if (aircr::SYSRESETREQ.in(value)) {
        context().fault(
            "AIRCR.SYSRESETREQ requests a system reset, which the virtual board does not model" +
            context().where());
        return true;
      }
      regs().store(offset, value, mask);
      return true;
    case kVtor: {
      const uint32_t v = regs().store(offset, value, mask);
      if (v != 0) {
        context().warnOnce(
            name() + ".VTOR:moved",
            "VTOR moved to " + hex32(v) + "; exceptions are not modelled" + context().where());
      }
      return true;
    }
    case kCpacr:
      regs().store(offset, value, mask);
      if (cpacr_listener_) cpacr_listener_(regs().get(kCpacr), fpuEnabled());
      return true;
    default: return false;
  }
}

}  // namespace huectl::sim
