// The system control block of the Cortex-M4 (0xE000E000; SysTick and the
// NVIC sit in the same space as blocks of their own): CPUID, the interrupt
// control and state (ICSR), VTOR, AIRCR with the priority grouping, the sleep
// controls (SCR), CCR, the system handler priorities (SHPR1-3) and their
// control and state (SHCSR), the fault status and address registers (CFSR,
// HFSR, MMFAR, BFAR, AFSR), CPACR (the floating-point coprocessors CP10/CP11
// are usable only once it grants them) and the FP context registers.
//
// ICSR, SHPR1-3, SHCSR and AIRCR.PRIGROUP are views of the exception state
// (devices/exceptions.h); the fault status registers are set by the processor
// side when it raises a fault and cleared by the firmware (write 1 to clear).
#pragma once

#include <functional>

#include "core/device.h"
#include "devices/exceptions.h"

namespace huectl::sim {

class Scb final : public Device {
 public:
  struct Wiring {
    // The processor's PRIMASK, FAULTMASK and BASEPRI, for ICSR.VECTPENDING
    // (none when not wired).
    std::function<Exceptions::Masks()> masks;
  };

  Scb(DeviceContext& context, Exceptions& exceptions, Wiring wiring = {});

  uint32_t cpacr() const;
  // CP10 and CP11 both grant access (privileged or full; the firmware runs privileged).
  bool fpuEnabled() const;
  // No load has a side effect; the registers change only by stores, by the
  // exception state (timed actions) and by the processor side.
  uint64_t loadSteadyUntil(uint32_t) const override { return kForever; }
  // Called after every CPACR store, with whether it grants CP10/CP11.
  void onCpacrWrite(std::function<void(uint32_t, bool)> listener) {
    cpacr_listener_ = std::move(listener);
  }

  // What the processor side acts on.
  uint32_t vtor() const;
  bool sleepOnExit() const;  // SCR.SLEEPONEXIT
  bool sleepDeep() const;    // SCR.SLEEPDEEP
  bool sevOnPend() const;    // SCR.SEVONPEND
  bool unalignTrap() const;  // CCR.UNALIGN_TRP: unaligned LDR/STR fault (UsageFault UNALIGNED)
  bool divZeroTrap() const;  // CCR.DIV_0_TRP: SDIV/UDIV by 0 fault (UsageFault DIVBYZERO)
  bool stackAlign8() const;  // CCR.STKALIGN: exception frames 8-byte aligned

  // Fault status, set by the processor side as the chip sets it: the bits
  // accumulate until the firmware writes 1 to clear them.
  void recordFault(uint32_t cfsr_bits);
  // The faulting address: MMFAR with CFSR.MMARVALID, BFAR with CFSR.BFARVALID.
  void recordMemManageAddress(uint32_t address);
  void recordBusFaultAddress(uint32_t address);
  void recordHardFault(uint32_t hfsr_bits);
  uint32_t cfsr() const;
  uint32_t hfsr() const;
  uint32_t mmfar() const;
  uint32_t bfar() const;

  // CFSR bits: MMFSR (7:0), BFSR (15:8), UFSR (31:16).
  struct Cfsr {
    static constexpr uint32_t kIaccviol = 1u << 0, kDaccviol = 1u << 1, kMunstkerr = 1u << 3,
                              kMstkerr = 1u << 4, kMlsperr = 1u << 5, kMmarvalid = 1u << 7,
                              kIbuserr = 1u << 8, kPreciserr = 1u << 9, kImpreciserr = 1u << 10,
                              kUnstkerr = 1u << 11, kStkerr = 1u << 12, kLsperr = 1u << 13,
                              kBfarvalid = 1u << 15, kUndefinstr = 1u << 16, kInvstate = 1u << 17,
                              kInvpc = 1u << 18, kNocp = 1u << 19, kUnaligned = 1u << 24,
                              kDivbyzero = 1u << 25;
  };
  // HFSR bits.
  struct Hfsr {
    static constexpr uint32_t kVecttbl = 1u << 1, kForced = 1u << 30, kDebugevt = 1u << 31;
  };

 protected:
  uint32_t value(uint32_t offset) const override;
  bool store(uint32_t offset, uint32_t value, uint32_t mask) override;

 private:
  Exceptions& exceptions_;
  Wiring wiring_;
  std::function<void(uint32_t, bool)> cpacr_listener_;

  Exceptions::Masks masks() const { return wiring_.masks ? wiring_.masks() : Exceptions::Masks{}; }
  uint32_t icsr() const;
  uint32_t shcsr() const;
  void storeIcsr(uint32_t value);
  void storeShcsr(uint32_t value);
};

}  // namespace huectl::sim
