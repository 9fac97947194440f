#include "devices/systick.h"

namespace huectl::sim {

namespace {

constexpr uint32_t kCsr = 0x0, kRvr = 0x4, kCvr = 0x8, kCalib = 0xC;

namespace csr {
constexpr Field ENABLE{"ENABLE", 0, 1}, TICKINT{"TICKINT", 1, 1}, CLKSOURCE{"CLKSOURCE", 2, 1},
    COUNTFLAG{"COUNTFLAG", 16, 1};
}
constexpr Field RELOAD{"RELOAD", 0, 24}, CURRENT{"CURRENT", 0, 24};
namespace calib {
constexpr Field TENMS{"TENMS", 0, 24}, SKEW{"SKEW", 30, 1}, NOREF{"NOREF", 31, 1};
}

// TM4C123GH6PM data sheet, System Timer (SysTick) registers: STCTRL resets to
// 0x00000004 (the system clock); the reload and current values are unknown
// at reset (0 here). The data sheet gives no calibration value: a reference
// clock exists (PIOSC/4, NOREF 0) and no 10-ms count is given (SKEW 1, TENMS 0).
std::vector<RegisterDef> registers() {
  return {
      {kCsr,
       "SYST_CSR",
       0x00000004,
       0x00000007,
       {csr::ENABLE, csr::TICKINT, csr::CLKSOURCE, csr::COUNTFLAG}},
      {kRvr, "SYST_RVR", 0x00000000, 0x00FFFFFF, {RELOAD}},
      {kCvr, "SYST_CVR", 0x00000000, 0x00FFFFFF, {CURRENT}},
      {kCalib, "SYST_CALIB", 0x40000000, 0, {calib::TENMS, calib::SKEW, calib::NOREF}},
  };
}

}  // namespace

SysTick::SysTick(DeviceContext& context, Wiring wiring)
    : Device("SysTick", 0x10, registers(), context), wiring_(std::move(wiring)) {
  reset();
}

void SysTick::reset() {
  Device::reset();
  running_ = false;
  piosc_ = false;
  anchor_ = 0;
  value0_ = 0;
  flag_ = false;
  flag_since_ = 0;
  ++generation_;
  scheduled_tick_ = kNever;
}

uint32_t SysTick::reloadValue() const { return regs().get(kRvr, RELOAD); }

uint64_t SysTick::tickAt(uint64_t cycle, bool piosc) const {
  return piosc ? context().cycleNs(cycle) / kPioscTickNs : cycle;
}

uint64_t SysTick::tickNs(uint64_t tick) const {
  return piosc_ ? tick * kPioscTickNs : context().cycleNs(tick);
}

// ARMv7-M B3.3: the counter counts down to 0, then reloads SYST_RVR at the
// next tick; counting from 1 to 0 sets COUNTFLAG and pends the exception. A
// reload value of 0 holds the count at 0.
uint32_t SysTick::countAt(uint64_t tick) const {
  if (!running_) return value0_;
  const uint64_t e = tick > anchor_ ? tick - anchor_ : 0;
  if (value0_ >= 1 && e <= value0_) return static_cast<uint32_t>(value0_ - e);
  const uint64_t j = e - value0_;  // ticks since the count reached 0
  const uint64_t reload = reloadValue();
  if (j == 0 || reload == 0) return 0;
  return static_cast<uint32_t>(reload - (j - 1) % (reload + 1));
}

uint64_t SysTick::wrapAfter(uint64_t tick) const {
  if (!running_) return kNever;
  const uint64_t reload = reloadValue();
  uint64_t first = kNever;
  if (value0_ >= 1) {
    first = anchor_ + value0_;
  } else if (reload >= 1) {
    first = anchor_ + 1 + reload;
  }
  if (first == kNever || first > tick) return first;
  if (reload == 0) return kNever;
  const uint64_t period = reload + 1;
  return first + ((tick - first) / period + 1) * period;
}

bool SysTick::countFlag(uint64_t tick) const { return flag_ || wrapAfter(flag_since_) <= tick; }

void SysTick::freeze() {
  if (!running_) return;
  const uint64_t now = nowTick();
  value0_ = countAt(now);
  flag_ = countFlag(now);
  anchor_ = flag_since_ = now;
}

void SysTick::restart() {
  running_ = regs().isSet(kCsr, csr::ENABLE);
  piosc_ = !regs().isSet(kCsr, csr::CLKSOURCE);
  anchor_ = flag_since_ = nowTick();
}

void SysTick::schedule() {
  // Wraps up to now have had their actions (they were due before this access).
  const bool ticking = running_ && regs().isSet(kCsr, csr::TICKINT);
  const uint64_t wrap = ticking ? wrapAfter(nowTick()) : kNever;
  const uint64_t ns = wrap == kNever ? 0 : tickNs(wrap);
  // The action already waiting for that wrap pends it and finds the next.
  if (wrap == scheduled_tick_ && ns == scheduled_ns_) return;
  const uint64_t generation = ++generation_;
  scheduled_tick_ = wrap;
  scheduled_ns_ = ns;
  if (wrap == kNever) return;
  struct Next {
    static void at(SysTick* self, uint64_t generation, uint64_t wrap) {
      self->context().scheduler().schedule(self->tickNs(wrap), [self, generation, wrap] {
        if (generation != self->generation_) return;
        if (self->wiring_.pend) self->wiring_.pend();
        const uint64_t next = self->wrapAfter(wrap);
        self->scheduled_tick_ = next;
        self->scheduled_ns_ = next == kNever ? 0 : self->tickNs(next);
        if (next != kNever) at(self, generation, next);
      });
    }
  };
  Next::at(this, generation, wrap);
}

void SysTick::clockChanged() {
  if (running_ && !piosc_) schedule();
}

uint32_t SysTick::value(uint32_t offset) const {
  switch (offset) {
    case kCsr: {
      const uint32_t v = regs().get(kCsr);
      return csr::COUNTFLAG.put(v, countFlag(nowTick()));
    }
    case kCvr: return countAt(nowTick());
    default: return regs().get(offset);
  }
}

uint32_t SysTick::load(uint32_t offset) {
  const uint32_t v = value(offset);
  if (offset == kCsr) {  // a read clears COUNTFLAG
    flag_ = false;
    flag_since_ = nowTick();
  }
  return v;
}

bool SysTick::store(uint32_t offset, uint32_t value, uint32_t mask) {
  switch (offset) {
    case kCsr:
    case kRvr:
      freeze();
      regs().store(offset, value, mask);
      restart();
      schedule();
      return true;
    case kCvr:  // any store clears the count and COUNTFLAG, and pends nothing
      freeze();
      value0_ = 0;
      flag_ = false;
      restart();
      schedule();
      return true;
    default: return false;
  }
}

uint64_t SysTick::loadSteadyUntil(uint32_t offset) const {
  switch (offset) {
    case kCsr: {
      const uint64_t now = nowTick();
      if (countFlag(now)) return 0;  // a load clears it
      const uint64_t wrap = wrapAfter(flag_since_);
      return wrap == kNever ? kForever : tickNs(wrap);
    }
    case kCvr:
      // Counting changes it every tick, unless a reload of 0 holds it at 0.
      if (!running_ || (reloadValue() == 0 && countAt(nowTick()) == 0)) return kForever;
      return 0;
    default: return kForever;
  }
}

}  // namespace huectl::sim
