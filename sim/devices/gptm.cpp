#include "devices/gptm.h"

#include <algorithm>

namespace huectl::sim {

namespace {

constexpr uint32_t kCfg = 0x000, kTamr = 0x004, kTbmr = 0x008, kCtl = 0x00C, kSync = 0x010,
                   kImr = 0x018, kRis = 0x01C, kMis = 0x020, kIcr = 0x024, kTailr = 0x028,
                   kTbilr = 0x02C, kTamatchr = 0x030, kTbmatchr = 0x034, kTapr = 0x038,
                   kTbpr = 0x03C, kTapmr = 0x040, kTbpmr = 0x044, kTar = 0x048, kTbr = 0x04C,
                   kTav = 0x050, kTbv = 0x054, kRtcpd = 0x058, kTaps = 0x05C, kTbps = 0x060,
                   kTapv = 0x064, kTbpv = 0x068, kPp = 0xFC0;

// GPTMCFG: 0 concatenated (32-bit; 64-bit for a wide timer), 1 RTC, 4 split.
constexpr Field CFG{"GPTMCFG", 0, 3};
constexpr uint32_t kCfgConcatenated = 0, kCfgRtc = 1, kCfgSplit = 4;

// GPTMTnMR (the same for timer A and B, named for A and B).
struct ModeFields {
  Field mr, cmr, ams, cdir, mie, wot, snaps, ild, pwmie, mrsu, plo;
};
constexpr ModeFields kModeFields[2] = {
    {{"TAMR", 0, 2},
     {"TACMR", 2, 1, false},
     {"TAAMS", 3, 1, false},
     {"TACDIR", 4, 1},
     {"TAMIE", 5, 1},
     {"TAWOT", 6, 1, false},
     {"TASNAPS", 7, 1, false},
     {"TAILD", 8, 1},
     {"TAPWMIE", 9, 1, false},
     {"TAMRSU", 10, 1, false},
     {"TAPLO", 11, 1, false}},
    {{"TBMR", 0, 2},
     {"TBCMR", 2, 1, false},
     {"TBAMS", 3, 1, false},
     {"TBCDIR", 4, 1},
     {"TBMIE", 5, 1},
     {"TBWOT", 6, 1, false},
     {"TBSNAPS", 7, 1, false},
     {"TBILD", 8, 1},
     {"TBPWMIE", 9, 1, false},
     {"TBMRSU", 10, 1, false},
     {"TBPLO", 11, 1, false}},
};
constexpr uint32_t kOneShot = 1, kPeriodic = 2, kCapture = 3;

// GPTMCTL. TnSTALL freezes a count while a debugger halts the core, which is
// what the board's virtual time does anyway.
namespace ctl {
constexpr Field TAEN{"TAEN", 0, 1}, TASTALL{"TASTALL", 1, 1}, TAEVENT{"TAEVENT", 2, 2, false},
    RTCEN{"RTCEN", 4, 1, false}, TAOTE{"TAOTE", 5, 1, false}, TAPWML{"TAPWML", 6, 1, false},
    TBEN{"TBEN", 8, 1}, TBSTALL{"TBSTALL", 9, 1}, TBEVENT{"TBEVENT", 10, 2, false},
    TBOTE{"TBOTE", 13, 1, false}, TBPWML{"TBPWML", 14, 1, false};
constexpr const Field* kEnable[2] = {&TAEN, &TBEN};
}  // namespace ctl

// Interrupt bits of GPTMIMR, GPTMRIS, GPTMMIS and GPTMICR.
constexpr unsigned kTimeoutBit[2] = {0, 8}, kMatchBit[2] = {4, 11};
constexpr uint32_t kLineBits[2] = {0x0001001F, 0x00000F00};  // what each half's line carries

std::vector<RegisterDef> registers(const GpTimer::Config& c) {
  const uint32_t half = c.wide ? 0xFFFFFFFFu : 0x0000FFFFu;
  const uint32_t pre = c.wide ? 0xFFFFu : 0xFFu;
  const uint32_t ints = c.wide ? 0x00010F1Fu : 0x00000F1Fu;
  const ModeFields& a = kModeFields[0];
  const ModeFields& b = kModeFields[1];
  std::vector<RegisterDef> r = {
      {kCfg, "GPTMCFG", 0x0, 0x7, {CFG}},
      {kTamr,
       "GPTMTAMR",
       0x0,
       0xFFF,
       {a.mr, a.cmr, a.ams, a.cdir, a.mie, a.wot, a.snaps, a.ild, a.pwmie, a.mrsu, a.plo}},
      {kTbmr,
       "GPTMTBMR",
       0x0,
       0xFFF,
       {b.mr, b.cmr, b.ams, b.cdir, b.mie, b.wot, b.snaps, b.ild, b.pwmie, b.mrsu, b.plo}},
      {kCtl,
       "GPTMCTL",
       0x0,
       0x6F7F,
       {ctl::TAEN, ctl::TASTALL, ctl::TAEVENT, ctl::RTCEN, ctl::TAOTE, ctl::TAPWML, ctl::TBEN,
        ctl::TBSTALL, ctl::TBEVENT, ctl::TBOTE, ctl::TBPWML}},
      {kImr,
       "GPTMIMR",
       0x0,
       ints,
       {{"TATOIM", 0, 1},
        {"CAMIM", 1, 1},
        {"CAEIM", 2, 1},
        {"RTCIM", 3, 1},
        {"TAMIM", 4, 1},
        {"TBTOIM", 8, 1},
        {"CBMIM", 9, 1},
        {"CBEIM", 10, 1},
        {"TBMIM", 11, 1},
        {"WUEIM", 16, 1}}},
      {kRis,
       "GPTMRIS",
       0x0,
       0,
       {{"TATORIS", 0, 1}, {"TAMRIS", 4, 1}, {"TBTORIS", 8, 1}, {"TBMRIS", 11, 1}}},
      {kMis,
       "GPTMMIS",
       0x0,
       0,
       {{"TATOMIS", 0, 1}, {"TAMMIS", 4, 1}, {"TBTOMIS", 8, 1}, {"TBMMIS", 11, 1}}},
      {kIcr, "GPTMICR", 0x0, ints},
      // The interval, match and count registers: reset as the data sheet
      // gives them (all ones in the widths they have).
      {kTailr, "GPTMTAILR", 0xFFFFFFFF, 0xFFFFFFFF},
      {kTbilr, "GPTMTBILR", half, half},
      {kTamatchr, "GPTMTAMATCHR", 0xFFFFFFFF, 0xFFFFFFFF},
      {kTbmatchr, "GPTMTBMATCHR", half, half},
      {kTapr, "GPTMTAPR", 0x0, pre},
      {kTbpr, "GPTMTBPR", 0x0, pre},
      {kTapmr, "GPTMTAPMR", 0x0, pre},
      {kTbpmr, "GPTMTBPMR", 0x0, pre},
      {kTar, "GPTMTAR", 0xFFFFFFFF, 0},
      {kTbr, "GPTMTBR", half, 0},
      {kTav, "GPTMTAV", 0xFFFFFFFF, 0xFFFFFFFF},
      {kTbv, "GPTMTBV", half, half},
      {kRtcpd, "GPTMRTCPD", 0x7FFF, 0},
      {kTaps, "GPTMTAPS", 0x0, 0},
      {kTbps, "GPTMTBPS", 0x0, 0},
      {kTapv, "GPTMTAPV", 0x0, 0},
      {kTbpv, "GPTMTBPV", 0x0, 0},
      {kPp, "GPTMPP", c.wide ? 0x1u : 0x0u, 0},  // SIZE: 0 16/32-bit, 1 32/64-bit
  };
  // Only 16/32-bit timer 0 synchronises the others.
  if (!c.wide && c.index == 0) {
    std::vector<Field> sync;
    static const char* const kSyncNames[12] = {"SYNCT0",  "SYNCT1",  "SYNCT2",  "SYNCT3",
                                               "SYNCT4",  "SYNCT5",  "SYNCWT0", "SYNCWT1",
                                               "SYNCWT2", "SYNCWT3", "SYNCWT4", "SYNCWT5"};
    for (uint8_t i = 0; i < 12; ++i)
      sync.push_back({kSyncNames[i], static_cast<uint8_t>(2 * i), 2, false});
    r.push_back({kSync, "GPTMSYNC", 0x0, 0x00FFFFFF, sync});
  }
  return r;
}

unsigned __int128 maskOf(unsigned bits) {
  return bits >= 128 ? ~static_cast<unsigned __int128>(0)
                     : (static_cast<unsigned __int128>(1) << bits) - 1;
}

uint64_t saturate(unsigned __int128 v) {
  return v >= ~uint64_t{0} ? ~uint64_t{0} : static_cast<uint64_t>(v);
}

// The bytes a store writes into a register of the given width.
uint64_t merge(uint64_t old, uint32_t value, uint32_t mask) {
  return (old & ~uint64_t{mask}) | (value & mask);
}

}  // namespace

// --- One count ---------------------------------------------------------------
//
// TM4C123GH6PM data sheet, General-Purpose Timers, "One-Shot/Periodic Timer
// Mode": counting down, the timer reaches its time-out at 0 and reloads
// GPTMTnILR (and GPTMTnPR) at the next cycle; counting up, it times out at
// GPTMTnILR (with GPTMTnPR above it) and reloads 0. Counting down, the
// prescaler is a true prescaler (it counts down PR..0 before each step of the
// count); counting up it extends the count with the more significant bits.

unsigned __int128 GpTimer::Unit::ticksToTimeout() const {
  if (!up) return ps0 + main0 * (pre_now + 1);
  const u128 modulus = static_cast<u128>(1) << (width + pwidth);
  const u128 c0 = ((ps0 << width) | main0) & (modulus - 1);
  const u128 limit_c = ((pre << width) | limit) & (modulus - 1);
  return (limit_c + modulus - c0) % modulus;
}

unsigned __int128 GpTimer::Unit::period() const {
  if (!up) return (limit + 1) * (pre + 1);
  return ((pre << width) | limit) + 1;
}

GpTimer::Unit::State GpTimer::Unit::stateAt(uint64_t cycle) const {
  if (!running) return {main0, ps0};
  const u128 e = cycle > anchor ? cycle - anchor : 0;
  const u128 t0 = ticksToTimeout();
  auto split_down = [](u128 r, u128 prescale) {
    return State{r / (prescale + 1), r % (prescale + 1)};
  };
  auto split_up = [this](u128 c) { return State{c & maskOf(width), c >> width}; };
  if (e <= t0) {
    if (up) {
      const u128 modulus = static_cast<u128>(1) << (width + pwidth);
      return split_up((((ps0 << width) | main0) + e) % modulus);
    }
    if (e <= ps0) return {main0, ps0 - e};
    return split_down(t0 - e, pre_now);
  }
  if (!periodic) return up ? State{0, 0} : State{limit, pre};  // reloaded and stopped
  const u128 u = (e - t0 - 1) % period();
  return up ? split_up(u) : split_down(period() - 1 - u, pre);
}

bool GpTimer::Unit::ended(uint64_t cycle) const {
  return running && !periodic && cycle >= anchor && cycle - anchor >= ticksToTimeout();
}

unsigned __int128 GpTimer::Unit::governingPrescale(uint64_t cycle) const {
  if (!running || up) return pre;
  const u128 e = cycle > anchor ? cycle - anchor : 0;
  return e <= ticksToTimeout() ? pre_now : pre;
}

uint64_t GpTimer::Unit::firstAfter(u128 first, u128 every, uint64_t cycle) const {
  // Offsets from the anchor: first, then first + k * every (every 0: once).
  const u128 after = cycle >= anchor ? cycle - anchor : 0;
  u128 offset = first;
  if (cycle >= anchor && first <= after) {
    if (every == 0) return kNever;
    offset = first + ((after - first) / every + 1) * every;
  }
  return saturate(anchor + offset);
}

uint64_t GpTimer::Unit::timeoutAfter(uint64_t cycle) const {
  if (!running) return kNever;
  return firstAfter(ticksToTimeout(), periodic ? period() : 0, cycle);
}

uint64_t GpTimer::Unit::matchAfter(uint64_t cycle) const {
  if (!running || !match_interrupt) return kNever;
  const u128 t0 = ticksToTimeout();
  uint64_t best = kNever;
  auto once = [&](u128 offset) { best = std::min(best, firstAfter(offset, 0, cycle)); };
  if (!up) {
    // The count before its first time-out, then each period.
    if (pmatch <= pre_now) {
      const u128 r = match * (pre_now + 1) + pmatch;
      if (ps0 > pre_now ? r < main0 * (pre_now + 1) : r <= t0) once(t0 - r);
    }
    if (ps0 > pre_now && main0 == match && pmatch <= ps0) once(ps0 - pmatch);
    if (periodic && pmatch <= pre && match <= limit) {
      const u128 r = match * (pre + 1) + pmatch;
      best = std::min(best, firstAfter(t0 + 1 + (period() - 1 - r), period(), cycle));
    }
    return best;
  }
  const u128 modulus = static_cast<u128>(1) << (width + pwidth);
  const u128 c0 = ((ps0 << width) | main0) & (modulus - 1);
  const u128 m = ((pmatch << width) | match) & (modulus - 1);
  const u128 first = (m + modulus - c0) % modulus;
  if (first <= t0) once(first);
  if (periodic && m <= ((pre << width) | limit))
    best = std::min(best, firstAfter(t0 + 1 + m, period(), cycle));
  return best;
}

// --- The timer ---------------------------------------------------------------

GpTimer::GpTimer(const Config& config, DeviceContext& context, Wiring wiring)
    : Device(std::string(config.wide ? "wide timer " : "timer ") + std::to_string(config.index),
             0x1000, registers(config), context),
      config_(config),
      wiring_(std::move(wiring)) {
  reset();
}

void GpTimer::reset() {
  Device::reset();
  ++generation_;
  scheduled_cycle_ = kNever;
  ilr_ = {halfMask(), halfMask()};
  match_ = {halfMask(), halfMask()};
  pr_ = {0, 0};
  pmr_ = {0, 0};
  set_at_.fill(kNever);
  for (Unit& u : unit_) u = Unit{};
  // Concatenated at reset: the count of A and B together, all ones.
  unit_[0].main0 = maskOf(2 * halfWidth());
  unit_[1].main0 = halfMask();
  updateLines(now());
}

bool GpTimer::concatenated() const { return regs().get(kCfg, CFG) == kCfgConcatenated; }
bool GpTimer::split() const { return regs().get(kCfg, CFG) == kCfgSplit; }

uint64_t GpTimer::eventAt(unsigned bit, uint64_t after) const {
  for (unsigned u = 0; u < 2; ++u) {
    if (!active(u)) continue;
    if (bit == kTimeoutBit[u])
      return unit_[u].timeoutAfter(std::max(after, unit_[u].timeouts_after));
    if (bit == kMatchBit[u]) return unit_[u].matchAfter(std::max(after, unit_[u].matches_after));
  }
  return kNever;
}

uint32_t GpTimer::rawStatus(uint64_t cycle) const {
  uint32_t v = 0;
  for (unsigned b = 0; b < 32; ++b) {
    if (set_at_[b] <= cycle) v |= 1u << b;
  }
  for (unsigned u = 0; u < 2; ++u) {
    if (!active(u)) continue;
    if (unit_[u].timeoutAfter(unit_[u].timeouts_after) <= cycle) v |= 1u << kTimeoutBit[u];
    if (unit_[u].matchAfter(unit_[u].matches_after) <= cycle) v |= 1u << kMatchBit[u];
  }
  return v;
}

uint32_t GpTimer::maskedStatus(uint64_t cycle) const { return rawStatus(cycle) & regs().get(kImr); }

void GpTimer::materialize(uint64_t cycle) {
  for (unsigned u = 0; u < 2; ++u) {
    Unit& x = unit_[u];
    if (!active(u)) continue;
    const uint64_t t = x.timeoutAfter(x.timeouts_after);
    if (t <= cycle) set_at_[kTimeoutBit[u]] = std::min(set_at_[kTimeoutBit[u]], t);
    const uint64_t m = x.matchAfter(x.matches_after);
    if (m <= cycle) set_at_[kMatchBit[u]] = std::min(set_at_[kMatchBit[u]], m);
    x.timeouts_after = std::max(x.timeouts_after, cycle);
    x.matches_after = std::max(x.matches_after, cycle);
  }
}

std::array<GpTimer::Captured, 2> GpTimer::capture(uint64_t cycle) {
  materialize(cycle);
  std::array<Captured, 2> c{};
  for (unsigned u = 0; u < 2; ++u) {
    Unit& x = unit_[u];
    // Events the settings so far would have made after this cycle do not happen.
    if (active(u)) {
      for (unsigned b : {kTimeoutBit[u], kMatchBit[u]}) {
        if (set_at_[b] != kNever && set_at_[b] > cycle) set_at_[b] = kNever;
      }
    }
    c[u].state = x.stateAt(cycle);
    c[u].prescale = x.governingPrescale(cycle);
    if (x.ended(cycle)) regs().set(kCtl, regs().get(kCtl) & ~ctl::kEnable[u]->mask());
  }
  return c;
}

void GpTimer::rebuild(uint64_t cycle, const std::array<Captured, 2>& captured,
                      const std::array<Load, 2>& load, const std::array<Unit::State, 2>& values) {
  const unsigned h = halfWidth();
  const bool joined = concatenated();
  for (unsigned u = 0; u < 2; ++u) {
    Unit& x = unit_[u];
    const ModeFields& f = kModeFields[u];
    const uint32_t mr = regs().get(u == 0 ? kTamr : kTbmr);
    const uint32_t mode = f.mr.get(mr);
    const bool countable = active(u) && (mode == kOneShot || mode == kPeriodic) && !f.ams.in(mr);
    const bool enabled = regs().isSet(kCtl, *ctl::kEnable[u]);
    if (enabled && active(u) && !countable) {
      context().warnOnce(name() + ":" + (u == 0 ? "A" : "B") + ":mode",
                         name() + " timer " + (u == 0 ? "A" : "B") + " is enabled in " +
                             modeName(u) + ", which is not modelled: it does not count" +
                             context().where());
    }
    x.running = enabled && countable;
    x.up = f.cdir.in(mr);
    x.periodic = mode == kPeriodic;
    x.match_interrupt = f.mie.in(mr);
    x.width = joined ? 2 * h : h;
    x.pwidth = joined ? 0 : (config_.wide ? 16 : 8);
    x.limit = joined ? (static_cast<u128>(ilr_[1]) << h) | ilr_[0] : ilr_[u];
    x.pre = joined ? 0 : pr_[u];
    x.match = joined ? (static_cast<u128>(match_[1]) << h) | match_[0] : match_[u];
    x.pmatch = joined ? 0 : pmr_[u];
    x.pre_now = joined ? 0 : captured[u].prescale;
    Unit::State s = captured[u].state;
    switch (load[u]) {
      case Load::Keep: break;
      case Load::Start:  // data sheet, "Counter values when the timer is enabled"
      case Load::Reload:
        s = x.up ? Unit::State{0, 0} : Unit::State{x.limit, x.pre};
        x.pre_now = x.pre;
        break;
      case Load::Value: s = values[u]; break;
    }
    if (load[u] == Load::Reload && x.up)
      s = captured[u].state;  // counting up: only the limit moves
    x.main0 = s.main & maskOf(x.width);
    x.ps0 = s.ps & maskOf(x.pwidth);
    x.anchor = cycle;
    x.timeouts_after = x.matches_after = cycle;
  }
}

void GpTimer::schedule(uint64_t cycle) {
  const uint32_t imr = regs().get(kImr);
  uint64_t next = kNever;
  for (unsigned u = 0; u < 2; ++u) {
    if (!active(u)) continue;
    for (unsigned b : {kTimeoutBit[u], kMatchBit[u]}) {
      if (((imr >> b) & 1u) == 0) continue;
      if (set_at_[b] == kNever) {
        next = std::min(next, eventAt(b, cycle));
      } else if (set_at_[b] > cycle) {
        next = std::min(next, set_at_[b]);
      }
    }
  }
  const uint64_t ns = next == kNever ? 0 : context().cycleNs(next);
  // The action already waiting works everything out when it runs.
  if (next == scheduled_cycle_ && ns == scheduled_ns_) return;
  const uint64_t generation = ++generation_;
  scheduled_cycle_ = next;
  scheduled_ns_ = ns;
  if (next == kNever) return;
  context().scheduler().schedule(ns, [this, generation, next] {
    if (generation != generation_) return;
    scheduled_cycle_ = kNever;
    materialize(next);
    updateLines(next);
    schedule(next);
  });
}

void GpTimer::clockChanged() { schedule(now()); }

void GpTimer::updateLines(uint64_t cycle) {
  const uint32_t mis = maskedStatus(cycle);
  for (unsigned half = 0; half < 2; ++half) {
    const bool level = (mis & kLineBits[half]) != 0;
    if (level == line_[half]) continue;
    line_[half] = level;
    if (wiring_.interrupt) wiring_.interrupt(half, level);
  }
}

const char* GpTimer::modeName(unsigned u) const {
  const uint32_t cfg = regs().get(kCfg, CFG);
  if (cfg == kCfgRtc) return "real-time clock mode (GPTMCFG 1)";
  if (cfg != kCfgConcatenated && cfg != kCfgSplit) return "a reserved GPTMCFG value";
  const uint32_t mr = regs().get(u == 0 ? kTamr : kTbmr);
  const ModeFields& f = kModeFields[u];
  if (f.ams.in(mr)) return "PWM mode";
  if (f.mr.get(mr) == kCapture) return "capture mode";
  return "a reserved mode (TnMR 0)";
}

uint32_t GpTimer::countRegister(unsigned half, uint64_t cycle) const {
  const unsigned h = halfWidth();
  if (concatenated()) {
    const Unit::State s = unit_[0].stateAt(cycle);
    return static_cast<uint32_t>(half == 0 ? s.main : s.main >> h);
  }
  const Unit::State s = unit_[half].stateAt(cycle);
  if (config_.wide) return static_cast<uint32_t>(s.main);
  return static_cast<uint32_t>((s.ps << 16) | s.main);  // the prescaler in bits 23:16
}

uint32_t GpTimer::prescaleRegister(unsigned half, uint64_t cycle) const {
  if (concatenated()) return 0;
  return static_cast<uint32_t>(unit_[half].stateAt(cycle).ps);
}

uint32_t GpTimer::value(uint32_t offset) const {
  const uint64_t c = now();
  const unsigned h = halfWidth();
  const bool joined16 = concatenated() && !config_.wide;  // TnILR, TnMATCHR span both halves
  switch (offset) {
    case kCtl: {
      uint32_t v = regs().get(kCtl);
      for (unsigned u = 0; u < 2; ++u) {
        if (unit_[u].ended(c)) v &= ~ctl::kEnable[u]->mask();
      }
      return v;
    }
    case kRis: return rawStatus(c);
    case kMis: return maskedStatus(c);
    case kIcr: return 0;
    case kTailr: return static_cast<uint32_t>(joined16 ? (ilr_[1] << h) | ilr_[0] : ilr_[0]);
    case kTbilr: return static_cast<uint32_t>(ilr_[1]);
    case kTamatchr:
      return static_cast<uint32_t>(joined16 ? (match_[1] << h) | match_[0] : match_[0]);
    case kTbmatchr: return static_cast<uint32_t>(match_[1]);
    case kTapr: return pr_[0];
    case kTbpr: return pr_[1];
    case kTapmr: return pmr_[0];
    case kTbpmr: return pmr_[1];
    case kTar:
    case kTav: return countRegister(0, c);
    case kTbr:
    case kTbv: return countRegister(1, c);
    case kTapv: return prescaleRegister(0, c);
    case kTbpv: return prescaleRegister(1, c);
    default: return regs().get(offset);
  }
}

bool GpTimer::store(uint32_t offset, uint32_t value, uint32_t mask) {
  const uint64_t c = now();
  const unsigned h = halfWidth();
  std::array<Load, 2> load = {Load::Keep, Load::Keep};
  std::array<Unit::State, 2> values{};
  switch (offset) {
    case kImr:
      regs().store(offset, value, mask);
      updateLines(c);
      schedule(c);
      return true;
    case kIcr:  // write 1 to clear
      materialize(c);
      for (unsigned b = 0; b < 32; ++b) {
        if (((value & mask) >> b & 1u) != 0 && set_at_[b] <= c) set_at_[b] = kNever;
      }
      updateLines(c);
      schedule(c);
      return true;
    case kCfg:
    case kTamr:
    case kTbmr:
    case kCtl:
    case kTailr:
    case kTbilr:
    case kTamatchr:
    case kTbmatchr:
    case kTapr:
    case kTbpr:
    case kTapmr:
    case kTbpmr:
    case kTav:
    case kTbv: break;
    default: return false;
  }
  // TM4C123GH6PM data sheet, GPTMTBILR, GPTMTBMATCHR, GPTMTBV: in the 32-bit
  // modes of a 16/32-bit timer they show the upper half of timer A's
  // register, and stores to them are ignored.
  if ((offset == kTbilr || offset == kTbmatchr || offset == kTbv) && concatenated() &&
      !config_.wide) {
    const std::string reg = regs().find(offset)->name;
    context().warnOnce(name() + "." + reg + ":joined",
                       name() + " store to " + reg + " ignored: in the 32-bit mode (GPTMCFG 0) " +
                           (offset == kTbilr      ? "GPTMTAILR"
                            : offset == kTbmatchr ? "GPTMTAMATCHR"
                                                  : "GPTMTAV") +
                           " holds all 32 bits" + context().where());
    return true;
  }
  const std::array<Captured, 2> captured = capture(c);
  std::array<Captured, 2> from = captured;
  const bool was_joined = concatenated();
  const uint32_t ctl_before = regs().get(kCtl);
  auto reloads = [&](unsigned u) {
    // Counting down with TnILD clear, a new interval or prescale loads at
    // once; with it set, at the next time-out. Counting up, the time-out
    // moves at once.
    const uint32_t mr = regs().get(u == 0 ? kTamr : kTbmr);
    if (unit_[u].running && !kModeFields[u].ild.in(mr)) load[u] = Load::Reload;
  };
  switch (offset) {
    case kCfg: {
      regs().store(offset, value, mask);
      const uint32_t cfg = regs().get(kCfg, CFG);
      if (cfg == kCfgRtc) {
        context().warnOnce(name() + ".GPTMCFG:rtc", name() +
                                                        " GPTMCFG selects the real-time "
                                                        "clock mode, which is not modelled" +
                                                        context().where());
      } else if (cfg != kCfgConcatenated && cfg != kCfgSplit) {
        context().warnOnce(
            name() + ".GPTMCFG:reserved",
            name() + " GPTMCFG " + hex8(cfg) + " is a reserved value" + context().where());
      }
      // The counts split into halves or join.
      const bool joined = concatenated();
      if (was_joined && !joined) {
        const u128 all = captured[0].state.main;
        from[0].state = {all & halfMask(), 0};
        from[1].state = {all >> h, 0};
      } else if (!was_joined && joined) {
        from[0].state = {(captured[1].state.main << h) | captured[0].state.main, 0};
      }
      break;
    }
    case kTamr:
    case kTbmr: {
      regs().store(offset, value, mask);
      const unsigned u = offset == kTamr ? 0 : 1;
      if (kModeFields[u].mr.get(regs().get(offset)) == kCapture) {
        context().warnOnce(name() + "." + regs().find(offset)->name + ":capture",
                           name() + " " + regs().find(offset)->name +
                               " selects capture mode, which is not modelled" + context().where());
      }
      break;
    }
    case kCtl: {
      regs().store(offset, value, mask);
      const uint32_t after = regs().get(kCtl);
      for (unsigned u = 0; u < 2; ++u) {
        const uint32_t bit = ctl::kEnable[u]->mask();
        if ((after & bit) && !(ctl_before & bit)) load[u] = Load::Start;
      }
      break;
    }
    case kTailr:
      if (concatenated() && !config_.wide) {
        const uint64_t all = merge((ilr_[1] << 16) | ilr_[0], value, mask);
        ilr_ = {all & 0xFFFF, (all >> 16) & 0xFFFF};
      } else {
        ilr_[0] = merge(ilr_[0], value, mask) & halfMask();
      }
      reloads(0);
      break;
    case kTbilr:
      ilr_[1] = merge(ilr_[1], value, mask) & halfMask();
      reloads(concatenated() ? 0 : 1);
      break;
    case kTapr:
    case kTbpr: {
      const unsigned u = offset == kTapr ? 0 : 1;
      pr_[u] = static_cast<uint32_t>(merge(pr_[u], value, mask)) & prescalerMask();
      if (!concatenated()) reloads(u);
      break;
    }
    case kTamatchr:
      if (concatenated() && !config_.wide) {
        const uint64_t all = merge((match_[1] << 16) | match_[0], value, mask);
        match_ = {all & 0xFFFF, (all >> 16) & 0xFFFF};
      } else {
        match_[0] = merge(match_[0], value, mask) & halfMask();
      }
      break;
    case kTbmatchr: match_[1] = merge(match_[1], value, mask) & halfMask(); break;
    case kTapmr:
    case kTbpmr: {
      const unsigned u = offset == kTapmr ? 0 : 1;
      pmr_[u] = static_cast<uint32_t>(merge(pmr_[u], value, mask)) & prescalerMask();
      break;
    }
    case kTav:
    case kTbv: {
      // The count loads the value stored and counts on from it.
      const unsigned half = offset == kTav ? 0 : 1;
      if (concatenated()) {
        const u128 all = captured[0].state.main;
        const unsigned shift = half == 0 ? 0 : h;
        const uint64_t part = static_cast<uint64_t>(all >> shift) & 0xFFFFFFFFull;
        const u128 keep = all & ~(static_cast<u128>(0xFFFFFFFFull) << shift);
        values[0] = {keep | (static_cast<u128>(merge(part, value, mask) & 0xFFFFFFFFull) << shift),
                     0};
        load[0] = Load::Value;
      } else {
        const Unit::State s = captured[half].state;
        if (config_.wide) {
          values[half] = {merge(static_cast<uint64_t>(s.main), value, mask), s.ps};
        } else {
          const uint64_t all = merge(static_cast<uint64_t>((s.ps << 16) | s.main), value, mask);
          values[half] = {all & 0xFFFF, (all >> 16) & 0xFF};
        }
        load[half] = Load::Value;
      }
      break;
    }
    default: break;
  }
  rebuild(c, from, load, values);
  updateLines(c);
  schedule(c);
  return true;
}

uint64_t GpTimer::loadSteadyUntil(uint32_t offset) const {
  const uint64_t c = now();
  auto ns = [this](uint64_t cycle) {
    return cycle == kNever ? kForever : context().cycleNs(cycle);
  };
  switch (offset) {
    case kRis:
    case kMis: {
      const uint32_t bits = offset == kRis ? ~0u : regs().get(kImr);
      uint64_t next = kNever;
      for (unsigned b = 0; b < 32; ++b) {
        if (((bits >> b) & 1u) == 0) continue;
        if (set_at_[b] == kNever) {
          next = std::min(next, eventAt(b, c));
        } else if (set_at_[b] > c) {
          next = std::min(next, set_at_[b]);
        }
      }
      return ns(next);
    }
    case kCtl: {
      uint64_t next = kNever;
      for (const Unit& x : unit_) {
        if (x.running && !x.periodic && !x.ended(c))
          next = std::min(next, saturate(x.anchor + x.ticksToTimeout()));
      }
      return ns(next);
    }
    case kTar:
    case kTav:
    case kTapv:
    case kTbr:
    case kTbv:
    case kTbpv: {
      // In the concatenated modes both halves show the one count.
      const bool b = offset == kTbr || offset == kTbv || offset == kTbpv;
      const Unit& x = unit_[b && !concatenated() ? 1 : 0];
      return x.running && !x.ended(c) ? 0 : kForever;
    }
    default: return kForever;
  }
}

}  // namespace huectl::sim
