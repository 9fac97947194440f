// A general-purpose timer (TM4C123GH6PM GPTM): a 16/32-bit timer (0-5, at
// 0x40030000-0x40035000) or a 32/64-bit wide timer (0-5). Timer A and timer
// B count the system clock, concatenated (one 32- or 64-bit count, GPTMCFG 0)
// or apart (16- or 32-bit counts with an 8- or 16-bit prescaler, GPTMCFG 4),
// one-shot or periodic, down or up, with the time-out and match interrupts.
//
// The counts are not ticked: each is worked out from the cycle at which it
// was last set (an enable, a store that reloads it), so a read sees it exact
// to the cycle of the instruction that makes it; so are the raw interrupt
// bits. A time-out or match that can change an interrupt line is a timed
// action at its own time. A store takes effect at the cycle it is made in.
//
// Not modelled (reported when selected): the real-time clock mode, the
// capture modes, PWM, wait-on-trigger, snapshots, the ADC and uDMA triggers,
// GPTMSYNC.
#pragma once

#include <array>
#include <functional>

#include "core/device.h"

namespace huectl::sim {

class GpTimer final : public Device {
 public:
  struct Config {
    unsigned index;  // 0-5
    bool wide;       // a 32/64-bit wide timer
  };
  struct Wiring {
    // Timer A's (half 0) and timer B's (half 1) interrupt line.
    std::function<void(unsigned half, bool asserted)> interrupt;
  };

  GpTimer(const Config& config, DeviceContext& context, Wiring wiring);

  void reset() override;
  // The counts change every cycle while they run; GPTMRIS, GPTMMIS and
  // GPTMCTL (a one-shot that ends clears TnEN) until the next event.
  uint64_t loadSteadyUntil(uint32_t offset) const override;
  // The system clock changed: the cycles of future events fall at other times.
  void clockChanged();

 protected:
  uint32_t value(uint32_t offset) const override;
  bool store(uint32_t offset, uint32_t value, uint32_t mask) override;

 private:
  using u128 = unsigned __int128;
  static constexpr uint64_t kNever = ~uint64_t{0};

  // One count: timer A, timer B, or A and B concatenated.
  struct Unit {
    bool running = false;
    bool up = false;
    bool periodic = false;
    bool match_interrupt = false;  // TnMIE
    unsigned width = 16;           // bits of the count
    unsigned pwidth = 0;           // bits of the prescaler (0: none)
    u128 limit = 0;                // GPTMTnILR
    u128 pre = 0;                  // GPTMTnPR, as each reload takes it
    u128 pre_now = 0;              // the prescale the count runs with until its next time-out
    u128 match = 0, pmatch = 0;    // GPTMTnMATCHR, GPTMTnPMR
    uint64_t anchor = 0;           // the cycle at which main0/ps0 held
    u128 main0 = 0, ps0 = 0;       // the count and prescaler then (and while stopped)
    // Time-outs and matches after these cycles are not yet in the raw status.
    uint64_t timeouts_after = 0, matches_after = 0;

    struct State {
      u128 main, ps;
    };
    u128 ticksToTimeout() const;
    u128 period() const;
    State stateAt(uint64_t cycle) const;
    // A one-shot count that has timed out by cycle (and stopped).
    bool ended(uint64_t cycle) const;
    u128 governingPrescale(uint64_t cycle) const;
    uint64_t timeoutAfter(uint64_t cycle) const;
    uint64_t matchAfter(uint64_t cycle) const;
    uint64_t firstAfter(u128 first, u128 period, uint64_t cycle) const;
  };

  Config config_;
  Wiring wiring_;
  std::array<Unit, 2> unit_{};
  std::array<uint64_t, 2> ilr_{}, match_{};  // the halves: A, B
  std::array<uint32_t, 2> pr_{}, pmr_{};
  std::array<uint64_t, 32> set_at_{};  // raw status bit b is set from this cycle (kNever: clear)
  std::array<bool, 2> line_{};
  uint64_t generation_ = 0;  // a newer schedule cancels the action of an older one
  uint64_t scheduled_cycle_ = kNever, scheduled_ns_ = 0;  // the event the action waits for

  unsigned halfWidth() const { return config_.wide ? 32 : 16; }
  uint64_t halfMask() const { return config_.wide ? 0xFFFFFFFFull : 0xFFFFull; }
  uint32_t prescalerMask() const { return config_.wide ? 0xFFFFu : 0xFFu; }
  bool concatenated() const;
  bool split() const;
  bool active(unsigned u) const { return concatenated() ? u == 0 : split(); }
  uint64_t now() const { return context().accessCycle(); }

  uint64_t eventAt(unsigned bit, uint64_t after) const;
  uint32_t rawStatus(uint64_t cycle) const;
  uint32_t maskedStatus(uint64_t cycle) const;
  // Puts the events up to cycle into set_at_.
  void materialize(uint64_t cycle);
  // What a unit's count is now, before a store changes its settings.
  struct Captured {
    Unit::State state;
    u128 prescale;
  };
  std::array<Captured, 2> capture(uint64_t cycle);
  // The units' settings from the registers, counting on from the captured
  // counts (or from what load says) at cycle.
  enum class Load { Keep, Start, Reload, Value };
  void rebuild(uint64_t cycle, const std::array<Captured, 2>& captured,
               const std::array<Load, 2>& load, const std::array<Unit::State, 2>& values);
  void schedule(uint64_t cycle);
  void updateLines(uint64_t cycle);
  // GPTMTAR/TAV (half 0) and GPTMTBR/TBV (half 1) as read at cycle.
  uint32_t countRegister(unsigned half, uint64_t cycle) const;
  uint32_t prescaleRegister(unsigned half, uint64_t cycle) const;
  const char* modeName(unsigned u) const;
};

}  // namespace huectl::sim
