#include "devices/scb.h"

namespace huectl::sim {

using namespace exception;

namespace {

constexpr uint32_t kCpuid = 0xD00, kIcsr = 0xD04, kVtor = 0xD08, kAircr = 0xD0C, kScr = 0xD10,
                   kCcr = 0xD14, kShpr1 = 0xD18, kShpr2 = 0xD1C, kShpr3 = 0xD20, kShcsr = 0xD24,
                   kCfsr = 0xD28, kHfsr = 0xD2C, kDfsr = 0xD30, kMmfar = 0xD34, kBfar = 0xD38,
                   kAfsr = 0xD3C, kCpacr = 0xD88;

namespace icsr {
constexpr Field VECTACTIVE{"VECTACTIVE", 0, 9}, RETTOBASE{"RETTOBASE", 11, 1},
    VECTPENDING{"VECTPENDING", 12, 9}, ISRPENDING{"ISRPENDING", 22, 1},
    ISRPREEMPT{"ISRPREEMPT", 23, 1}, PENDSTCLR{"PENDSTCLR", 25, 1}, PENDSTSET{"PENDSTSET", 26, 1},
    PENDSVCLR{"PENDSVCLR", 27, 1}, PENDSVSET{"PENDSVSET", 28, 1}, NMIPENDSET{"NMIPENDSET", 31, 1};
}
namespace aircr {
constexpr Field VECTRESET{"VECTRESET", 0, 1}, VECTCLRACTIVE{"VECTCLRACTIVE", 1, 1},
    SYSRESETREQ{"SYSRESETREQ", 2, 1}, PRIGROUP{"PRIGROUP", 8, 3}, VECTKEY{"VECTKEY", 16, 16};
constexpr uint32_t kKey = 0x05FA, kKeyStat = 0xFA05;
}  // namespace aircr
namespace scr {
constexpr Field SLEEPONEXIT{"SLEEPONEXIT", 1, 1}, SLEEPDEEP{"SLEEPDEEP", 2, 1},
    SEVONPEND{"SEVONPEND", 4, 1};
}
namespace ccr {
// The processor side acts on UNALIGN_TRP, DIV_0_TRP and STKALIGN; the others
// change what exception returns and handlers may do, which nothing models.
constexpr Field NONBASETHRDENA{"NONBASETHRDENA", 0, 1, false},
    USERSETMPEND{"USERSETMPEND", 1, 1, false}, UNALIGN_TRP{"UNALIGN_TRP", 3, 1},
    DIV_0_TRP{"DIV_0_TRP", 4, 1}, BFHFNMIGN{"BFHFNMIGN", 8, 1, false}, STKALIGN{"STKALIGN", 9, 1};
}  // namespace ccr
namespace cpacr {
constexpr Field CP10{"CP10", 20, 2}, CP11{"CP11", 22, 2};
}
// SHCSR: active, pending and enable bits of the configurable system handlers.
namespace shcsr {
constexpr Field MEMFAULTACT{"MEMFAULTACT", 0, 1}, BUSFAULTACT{"BUSFAULTACT", 1, 1},
    USGFAULTACT{"USGFAULTACT", 3, 1}, SVCALLACT{"SVCALLACT", 7, 1}, MONITORACT{"MONITORACT", 8, 1},
    PENDSVACT{"PENDSVACT", 10, 1}, SYSTICKACT{"SYSTICKACT", 11, 1},
    USGFAULTPENDED{"USGFAULTPENDED", 12, 1}, MEMFAULTPENDED{"MEMFAULTPENDED", 13, 1},
    BUSFAULTPENDED{"BUSFAULTPENDED", 14, 1}, SVCALLPENDED{"SVCALLPENDED", 15, 1},
    MEMFAULTENA{"MEMFAULTENA", 16, 1}, BUSFAULTENA{"BUSFAULTENA", 17, 1},
    USGFAULTENA{"USGFAULTENA", 18, 1};
struct Bit {
  const Field* field;
  unsigned exception;
};
constexpr Bit kActive[] = {{&MEMFAULTACT, kMemManage},   {&BUSFAULTACT, kBusFault},
                           {&USGFAULTACT, kUsageFault},  {&SVCALLACT, kSvCall},
                           {&MONITORACT, kDebugMonitor}, {&PENDSVACT, kPendSv},
                           {&SYSTICKACT, kSysTick}};
constexpr Bit kPended[] = {{&USGFAULTPENDED, kUsageFault},
                           {&MEMFAULTPENDED, kMemManage},
                           {&BUSFAULTPENDED, kBusFault},
                           {&SVCALLPENDED, kSvCall}};
constexpr Bit kEnable[] = {
    {&MEMFAULTENA, kMemManage}, {&BUSFAULTENA, kBusFault}, {&USGFAULTENA, kUsageFault}};
}  // namespace shcsr

// The exceptions whose priorities SHPR1-3 hold, byte by byte (0: reserved).
constexpr unsigned kShprExceptions[3][4] = {{kMemManage, kBusFault, kUsageFault, 0},
                                            {0, 0, 0, kSvCall},
                                            {kDebugMonitor, 0, kPendSv, kSysTick}};

// CFSR: the implemented bits of MMFSR, BFSR and UFSR; all write 1 to clear.
constexpr uint32_t kCfsrBits = 0x030FBFBB;
constexpr uint32_t kHfsrBits = 0xC0000002;

// ARMv7-M Architecture Reference Manual / Cortex-M4 TRM reset values.
std::vector<RegisterDef> registers() {
  return {
      // Interrupt Controller Type: INTLINESNUM 4, up to 160 lines (139 used).
      {0x004, "ICTR", 0x00000004, 0},
      {0x008, "ACTLR", 0x00000000, 0x00000307},
      {kCpuid, "CPUID", 0x410FC241, 0},  // Cortex-M4 r0p1
      {kIcsr,
       "ICSR",
       0x00000000,
       0x9E000000,
       {icsr::VECTACTIVE, icsr::RETTOBASE, icsr::VECTPENDING, icsr::ISRPENDING, icsr::ISRPREEMPT,
        icsr::PENDSTCLR, icsr::PENDSTSET, icsr::PENDSVCLR, icsr::PENDSVSET, icsr::NMIPENDSET}},
      {kVtor, "VTOR", 0x00000000, 0xFFFFFC00},
      {kAircr,
       "AIRCR",
       0xFA050000,
       0x00000700,
       {aircr::VECTRESET, aircr::VECTCLRACTIVE, aircr::SYSRESETREQ, aircr::PRIGROUP,
        aircr::VECTKEY}},
      {kScr, "SCR", 0x00000000, 0x00000016, {scr::SLEEPONEXIT, scr::SLEEPDEEP, scr::SEVONPEND}},
      {kCcr,
       "CCR",
       0x00000200,
       0x0000031B,
       {ccr::NONBASETHRDENA, ccr::USERSETMPEND, ccr::UNALIGN_TRP, ccr::DIV_0_TRP, ccr::BFHFNMIGN,
        ccr::STKALIGN}},
      // The implemented priority bits only (7:5 of each byte).
      {kShpr1, "SHPR1", 0x00000000, 0x00E0E0E0},
      {kShpr2, "SHPR2", 0x00000000, 0xE0000000},
      {kShpr3, "SHPR3", 0x00000000, 0xE0E000E0},
      {kShcsr,
       "SHCSR",
       0x00000000,
       0x0007FD8B,
       {shcsr::MEMFAULTACT, shcsr::BUSFAULTACT, shcsr::USGFAULTACT, shcsr::SVCALLACT,
        shcsr::MONITORACT, shcsr::PENDSVACT, shcsr::SYSTICKACT, shcsr::USGFAULTPENDED,
        shcsr::MEMFAULTPENDED, shcsr::BUSFAULTPENDED, shcsr::SVCALLPENDED, shcsr::MEMFAULTENA,
        shcsr::BUSFAULTENA, shcsr::USGFAULTENA}},
      {kCfsr, "CFSR", 0x00000000, kCfsrBits},
      {kHfsr, "HFSR", 0x00000000, kHfsrBits},
      {kDfsr, "DFSR", 0x00000000, 0x0000001F},  // debug events: none happen
      {kMmfar, "MMFAR", 0x00000000, 0xFFFFFFFF},
      {kBfar, "BFAR", 0x00000000, 0xFFFFFFFF},
      {kAfsr, "AFSR", 0x00000000, 0xFFFFFFFF},
      {kCpacr, "CPACR", 0x00000000, 0x00F00000, {cpacr::CP10, cpacr::CP11}},
      {0xF34, "FPCCR", 0xC0000000, 0xC0000000},
      {0xF38, "FPCAR", 0x00000000, 0xFFFFFFF8},
      {0xF3C, "FPDSCR", 0x00000000, 0x07C00000},
  };
}

}  // namespace

Scb::Scb(DeviceContext& context, Exceptions& exceptions, Wiring wiring)
    : Device("system control block", 0x1000, registers(), context),
      exceptions_(exceptions),
      wiring_(std::move(wiring)) {}

uint32_t Scb::cpacr() const { return regs().get(kCpacr); }

bool Scb::fpuEnabled() const {
  auto grants = [](uint32_t v) { return v == 1 || v == 3; };
  return grants(regs().get(kCpacr, cpacr::CP10)) && grants(regs().get(kCpacr, cpacr::CP11));
}

uint32_t Scb::vtor() const { return regs().get(kVtor); }
bool Scb::sleepOnExit() const { return regs().isSet(kScr, scr::SLEEPONEXIT); }
bool Scb::sleepDeep() const { return regs().isSet(kScr, scr::SLEEPDEEP); }
bool Scb::sevOnPend() const { return regs().isSet(kScr, scr::SEVONPEND); }
bool Scb::unalignTrap() const { return regs().isSet(kCcr, ccr::UNALIGN_TRP); }
bool Scb::divZeroTrap() const { return regs().isSet(kCcr, ccr::DIV_0_TRP); }
bool Scb::stackAlign8() const { return regs().isSet(kCcr, ccr::STKALIGN); }

void Scb::recordFault(uint32_t cfsr_bits) {
  regs().set(kCfsr, regs().get(kCfsr) | (cfsr_bits & kCfsrBits));
}

void Scb::recordMemManageAddress(uint32_t address) {
  regs().set(kMmfar, address);
  recordFault(Cfsr::kMmarvalid);
}

void Scb::recordBusFaultAddress(uint32_t address) {
  regs().set(kBfar, address);
  recordFault(Cfsr::kBfarvalid);
}

void Scb::recordHardFault(uint32_t hfsr_bits) {
  regs().set(kHfsr, regs().get(kHfsr) | (hfsr_bits & kHfsrBits));
}

uint32_t Scb::cfsr() const { return regs().get(kCfsr); }
uint32_t Scb::hfsr() const { return regs().get(kHfsr); }
uint32_t Scb::mmfar() const { return regs().get(kMmfar); }
uint32_t Scb::bfar() const { return regs().get(kBfar); }

uint32_t Scb::icsr() const {
  const Exceptions& x = exceptions_;
  uint32_t v = icsr::VECTACTIVE.put(0, x.vectActive());
  v = icsr::RETTOBASE.put(v, x.retToBase());
  v = icsr::VECTPENDING.put(v, x.vectPending(masks()));
  v = icsr::ISRPENDING.put(v, x.isrPending());
  v = icsr::PENDSTSET.put(v, x.pending(kSysTick));
  v = icsr::PENDSVSET.put(v, x.pending(kPendSv));
  return icsr::NMIPENDSET.put(v, x.pending(kNmi));
}

uint32_t Scb::shcsr() const {
  uint32_t v = 0;
  for (const shcsr::Bit& b : shcsr::kActive) v = b.field->put(v, exceptions_.active(b.exception));
  for (const shcsr::Bit& b : shcsr::kPended) v = b.field->put(v, exceptions_.pending(b.exception));
  for (const shcsr::Bit& b : shcsr::kEnable) v = b.field->put(v, exceptions_.enabled(b.exception));
  return v;
}

uint32_t Scb::value(uint32_t offset) const {
  switch (offset) {
    case kIcsr: return icsr();
    case kAircr:
      return aircr::VECTKEY.put(aircr::PRIGROUP.put(0, exceptions_.prigroup()), aircr::kKeyStat);
    case kShpr1:
    case kShpr2:
    case kShpr3: {
      const unsigned* numbers = kShprExceptions[(offset - kShpr1) / 4];
      uint32_t v = 0;
      for (unsigned byte = 0; byte < 4; ++byte) {
        if (numbers[byte] != 0)
          v |= uint32_t{exceptions_.priorityByte(numbers[byte])} << (8 * byte);
      }
      return v;
    }
    case kShcsr: return shcsr();
    default: return regs().get(offset);
  }
}

void Scb::storeIcsr(uint32_t v) {
  auto both = [&](const Field& set, const Field& clear, const char* what) {
    if (!set.in(v) || !clear.in(v)) return false;
    context().warnOnce(name() + ".ICSR:" + what,
                       std::string("ICSR store of ") + hex32(v) + " sets both " + set.name +
                           " and " + clear.name +
                           ", which the architecture leaves unpredictable;"
                           " ignored" +
                           context().where());
    return true;
  };
  if (!both(icsr::PENDSVSET, icsr::PENDSVCLR, "pendsv")) {
    if (icsr::PENDSVSET.in(v)) exceptions_.setPending(kPendSv);
    if (icsr::PENDSVCLR.in(v)) exceptions_.clearPending(kPendSv);
  }
  if (!both(icsr::PENDSTSET, icsr::PENDSTCLR, "pendst")) {
    if (icsr::PENDSTSET.in(v)) exceptions_.setPending(kSysTick);
    if (icsr::PENDSTCLR.in(v)) exceptions_.clearPending(kSysTick);
  }
  if (icsr::NMIPENDSET.in(v)) exceptions_.setPending(kNmi);
}

void Scb::storeShcsr(uint32_t v) {
  for (const shcsr::Bit& b : shcsr::kActive) exceptions_.setActive(b.exception, b.field->in(v));
  for (const shcsr::Bit& b : shcsr::kPended) {
    if (b.field->in(v)) {
      exceptions_.setPending(b.exception);
    } else {
      exceptions_.clearPending(b.exception);
    }
  }
  for (const shcsr::Bit& b : shcsr::kEnable) exceptions_.setEnabled(b.exception, b.field->in(v));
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
      exceptions_.setPrigroup(aircr::PRIGROUP.get(regs().get(offset)));
      if (aircr::VECTCLRACTIVE.in(value)) exceptions_.clearAllActive();
      if (aircr::VECTRESET.in(value)) {
        context().warnOnce(name() + ".AIRCR.VECTRESET:unmodelled",
                           "AIRCR.VECTRESET (a local reset for debuggers) is not modelled; "
                           "ignored" +
                               context().where());
      }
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
    case kIcsr: storeIcsr(value & mask); return true;
    case kShpr1:
    case kShpr2:
    case kShpr3: {
      const unsigned* numbers = kShprExceptions[(offset - kShpr1) / 4];
      for (unsigned byte = 0; byte < 4; ++byte) {
        if (numbers[byte] == 0 || ((mask >> (8 * byte)) & 0xFFu) == 0) continue;
        exceptions_.setPriorityByte(numbers[byte], static_cast<uint8_t>(value >> (8 * byte)));
      }
      return true;
    }
    case kShcsr: {
      const RegisterDef& def = *regs().find(offset);
      storeShcsr((shcsr() & ~(mask & def.writable)) | (value & mask & def.writable));
      return true;
    }
    case kCfsr:
    case kHfsr:
    case kDfsr:
    case kAfsr:  // write 1 to clear
      regs().set(offset, regs().get(offset) & ~(value & mask));
      return true;
    default: return false;
  }
}

}  // namespace huectl::sim
