// The Cortex-M4's SysTick timer (0xE000E010): a 24-bit down-counter clocked
// by the system clock or by PIOSC/4 (4 MHz), with COUNTFLAG and the SysTick
// exception at each wrap.
//
// The count is not ticked: it is worked out from the tick at which it was
// last set (an enable, a store to SYST_RVR or SYST_CVR, a change of clock
// source), so a read sees it exact to the cycle of the instruction that
// makes it. COUNTFLAG is worked out the same way; the wrap that pends the
// exception (TICKINT) is a timed action at the wrap's own time.
//
// A store takes effect at the tick of the cycle it is made in: the count
// holds the new value there and moves from the next tick on.
#pragma once

#include <functional>

#include "core/device.h"

namespace huectl::sim {

class SysTick final : public Device {
 public:
  struct Wiring {
    std::function<void()> pend;  // the SysTick exception becomes pending
  };

  SysTick(DeviceContext& context, Wiring wiring);

  void reset() override;
  // SYST_CVR changes with every tick while counting; SYST_CSR until the
  // next wrap sets COUNTFLAG (a load that clears it has a side effect).
  uint64_t loadSteadyUntil(uint32_t offset) const override;
  // The system clock changed: its ticks now fall at other times.
  void clockChanged();

  static constexpr uint64_t kPioscTickNs = 250;  // PIOSC (16 MHz) / 4

 protected:
  uint32_t load(uint32_t offset) override;
  uint32_t value(uint32_t offset) const override;
  bool store(uint32_t offset, uint32_t value, uint32_t mask) override;

 private:
  static constexpr uint64_t kNever = ~uint64_t{0};
  Wiring wiring_;
  bool running_ = false;
  bool piosc_ = false;       // the running count's clock: PIOSC/4, else the system clock
  uint64_t anchor_ = 0;      // the tick at which value0_ held
  uint32_t value0_ = 0;      // the count at anchor_ (the count while stopped)
  bool flag_ = false;        // COUNTFLAG, as of flag_since_
  uint64_t flag_since_ = 0;  // wraps after this tick set COUNTFLAG
  uint64_t generation_ = 0;  // a newer schedule cancels the actions of an older one
  uint64_t scheduled_tick_ = kNever, scheduled_ns_ = 0;  // the wrap the action waits for

  uint32_t reloadValue() const;
  uint64_t tickAt(uint64_t cycle, bool piosc) const;
  uint64_t nowTick() const { return tickAt(context().accessCycle(), piosc_); }
  uint64_t tickNs(uint64_t tick) const;
  uint32_t countAt(uint64_t tick) const;
  // The first wrap (a count from 1 to 0) after tick, or kNever.
  uint64_t wrapAfter(uint64_t tick) const;
  bool countFlag(uint64_t tick) const;
  // Brings the count and COUNTFLAG up to now under the settings so far.
  void freeze();
  // Counts on from now under the settings SYST_CSR and SYST_RVR hold now.
  void restart();
  void schedule();
};

}  // namespace huectl::sim
