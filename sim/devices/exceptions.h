// The exception state of the Cortex-M4 in the TM4C123GH6PM: for every
// exception, the system exceptions 1-15 and the interrupts IRQ 0-138, whether
// it is enabled, pending and active, and its priority; the priority grouping
// (AIRCR.PRIGROUP) and the interrupt lines of the peripherals.
//
// The NVIC's registers (devices/nvic.cpp) and the system control block's
// (ICSR, SHPR1-3, SHCSR, AIRCR.PRIGROUP; devices/scb.cpp) are views of this
// state; the processor side asks it which exception to take and tells it
// when one is entered and when it returns. It is no register block itself.
//
// Rules (ARMv7-M Architecture Reference Manual, B1.5; Cortex-M4 Devices
// Generic User Guide, 4.2.9 "Level-sensitive and pulse interrupts"):
// - A lower priority value is a higher priority. Reset, NMI and HardFault
//   have the fixed priorities -3, -2, -1; the others a priority byte of which
//   the TM4C123GH6PM implements the top 3 bits (the low 5 read 0).
// - PRIGROUP n splits the byte: bits 7:n+1 are the group priority, bits n:0
//   the subpriority. Only the group priority decides preemption; between
//   pending exceptions the whole priority decides, then the lower number.
// - A peripheral's interrupt is level-sensitive: while its line is asserted
//   and the interrupt is not active, it is pending; a rising edge pends it
//   even while it is active; when its handler returns with the line still
//   asserted it is pending again; clearing its pending bit while the line is
//   asserted changes nothing.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace huectl::sim {

// Exception numbers (ARMv7-M B1.5.2); IRQ n is exception 16 + n.
namespace exception {
inline constexpr unsigned kReset = 1, kNmi = 2, kHardFault = 3, kMemManage = 4, kBusFault = 5,
                          kUsageFault = 6, kSvCall = 11, kDebugMonitor = 12, kPendSv = 14,
                          kSysTick = 15, kFirstIrq = 16;
}

class Exceptions {
 public:
  // The TM4C123GH6PM's interrupt lines: IRQ 0-138 (data sheet, Table 2-9).
  static constexpr unsigned kIrqs = 139;
  static constexpr unsigned kCount = exception::kFirstIrq + kIrqs;  // numbers 0..154
  // Implemented priority bits: 3, the top of each byte.
  static constexpr uint8_t kPriorityMask = 0xE0;

  // The processor's masks, as the execution priority takes them.
  struct Masks {
    bool primask = false;
    bool faultmask = false;
    uint8_t basepri = 0;
  };

  Exceptions() { reset(); }

  // Called after a change that may let an exception be taken that could not
  // be before (something newly pending or enabled, a priority, PRIGROUP, a
  // handler's return): the processor side looks again (and a sleep with
  // SEVONPEND may end).
  void onChange(std::function<void()> listener) { listener_ = std::move(listener); }
  // A system reset: nothing enabled, pending or active, every priority 0,
  // PRIGROUP 0, every line deasserted.
  void reset();

  // Whether the exception number exists on this core and chip (1-6, 11, 12,
  // 14, 15 and the IRQs); IRQs the chip connects to nothing still exist.
  static bool exists(unsigned number);
  // An IRQ the data sheet lists as reserved: no peripheral drives it.
  static bool reservedIrq(unsigned irq);
  // "SysTick", "IRQ 19 (16/32-bit timer 0A)", "IRQ 27 (reserved)".
  static std::string name(unsigned number);

  // Enabled: the IRQs by ISER/ICER, MemManage, BusFault and UsageFault by
  // SHCSR; NMI, HardFault, SVCall, PendSV and SysTick always (the debug
  // monitor never: DEMCR is not modelled).
  bool enabled(unsigned number) const;
  void setEnabled(unsigned number, bool on);

  bool pending(unsigned number) const { return valid(number) && pending_[number]; }
  void setPending(unsigned number);
  // Clears the pending state (a level-sensitive IRQ whose line is still
  // asserted stays pending).
  void clearPending(unsigned number);

  bool active(unsigned number) const { return valid(number) && active_[number]; }
  // Sets or clears the active state directly, as an SHCSR store does.
  void setActive(unsigned number, bool on);
  unsigned activeCount() const { return static_cast<unsigned>(active_.count()); }

  // A peripheral's interrupt line (level-sensitive).
  void setLine(unsigned irq, bool asserted);
  bool line(unsigned irq) const { return irq < kIrqs && lines_[irq]; }

  // The priority: -3, -2, -1 for Reset, NMI, HardFault, else the byte.
  int priority(unsigned number) const;
  uint8_t priorityByte(unsigned number) const { return valid(number) ? priority_[number] : 0; }
  // Keeps the implemented bits; ignored for the fixed priorities.
  void setPriorityByte(unsigned number, uint8_t value);
  unsigned prigroup() const { return prigroup_; }
  void setPrigroup(unsigned value) {
    if (prigroup_ == (value & 7u)) return;
    prigroup_ = value & 7u;
    changed();
  }
  // The priority with its subpriority bits cleared (PRIGROUP); the fixed
  // priorities as they are.
  int groupPriority(unsigned number) const;
  int groupOf(uint8_t priority_byte) const;

  // The execution priority: the highest group priority among the active
  // exceptions, raised by BASEPRI (its group priority), PRIMASK (0) and
  // FAULTMASK (-1); 256 with nothing active and no mask.
  static constexpr int kThreadPriority = 256;
  int executionPriority(const Masks& masks) const;
  // The pending enabled exception that comes first: the lowest priority
  // value, then the lowest number (whatever the execution priority).
  std::optional<unsigned> highestPending() const;
  // Whether an exception may preempt code running at execution_priority:
  // its group priority is lower.
  bool preempts(unsigned number, int execution_priority) const {
    return groupPriority(number) < execution_priority;
  }
  // The exception to take now, if any: the highest pending one, when it may
  // preempt.
  std::optional<unsigned> toTake(const Masks& masks) const;

  // The processor enters the handler: pending becomes active.
  void acknowledge(unsigned number);
  // The handler returns: no longer active; an IRQ whose line is still
  // asserted is pending again.
  void complete(unsigned number);
  // AIRCR.VECTCLRACTIVE: every active state cleared.
  void clearAllActive();

  // The read-only fields of ICSR.
  // VECTACTIVE: the exception the processor runs (the last entered that is
  // still active), 0 in Thread mode.
  unsigned vectActive() const { return entered_.empty() ? 0 : entered_.back(); }
  // VECTPENDING: the highest pending enabled exception that BASEPRI and
  // FAULTMASK leave unmasked (PRIMASK is not taken into account), 0 for none.
  unsigned vectPending(const Masks& masks) const;
  // ISRPENDING: an interrupt (IRQ) is pending.
  bool isrPending() const;
  // RETTOBASE: the exception running is the only one active.
  bool retToBase() const { return activeCount() == 1; }

 private:
  static bool valid(unsigned number) { return number < kCount && exists(number); }
  bool configurable(unsigned number) const {
    return valid(number) && number > exception::kHardFault;
  }

  std::bitset<kCount> enabled_, pending_, active_;
  std::bitset<kIrqs> lines_;
  uint8_t priority_[kCount] = {};
  unsigned prigroup_ = 0;
  std::vector<unsigned> entered_;  // active exceptions in the order they were entered
  std::function<void()> listener_;

  void changed() {
    if (listener_) listener_();
  }
};

}  // namespace huectl::sim
