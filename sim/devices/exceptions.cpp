#include "devices/exceptions.h"

#include <algorithm>

namespace huectl::sim {

using namespace exception;

namespace {

// TM4C123GH6PM data sheet, Table 2-9 "Interrupts": what drives each IRQ;
// nullptr where the chip reserves the number.
constexpr const char* kIrqNames[Exceptions::kIrqs] = {
    "GPIO port A",  // 0
    "GPIO port B",
    "GPIO port C",
    "GPIO port D",
    "GPIO port E",
    "UART0",  // 5
    "UART1",
    "SSI0",
    "I2C0",
    "PWM0 fault",
    "PWM0 generator 0",  // 10
    "PWM0 generator 1",
    "PWM0 generator 2",
    "QEI0",
    "ADC0 sequence 0",
    "ADC0 sequence 1",  // 15
    "ADC0 sequence 2",
    "ADC0 sequence 3",
    "watchdog timers 0 and 1",
    "16/32-bit timer 0A",
    "16/32-bit timer 0B",  // 20
    "16/32-bit timer 1A",
    "16/32-bit timer 1B",
    "16/32-bit timer 2A",
    "16/32-bit timer 2B",
    "analog comparator 0",  // 25
    "analog comparator 1",
    nullptr,
    "system control",
    "flash memory control and EEPROM control",
    "GPIO port F",  // 30
    nullptr,
    nullptr,
    "UART2",
    "SSI1",
    "16/32-bit timer 3A",  // 35
    "16/32-bit timer 3B",
    "I2C1",
    "QEI1",
    "CAN0",
    "CAN1",  // 40
    nullptr,
    nullptr,
    "hibernation module",
    "USB",
    "PWM0 generator 3",  // 45
    "uDMA software",
    "uDMA error",
    "ADC1 sequence 0",
    "ADC1 sequence 1",
    "ADC1 sequence 2",  // 50
    "ADC1 sequence 3",
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 55
    nullptr,
    "SSI2",
    "SSI3",
    "UART3",
    "UART4",  // 60
    "UART5",
    "UART6",
    "UART7",
    nullptr,
    nullptr,  // 65
    nullptr,
    nullptr,
    "I2C2",
    "I2C3",
    "16/32-bit timer 4A",  // 70
    "16/32-bit timer 4B",
    nullptr,  // 72-91
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "16/32-bit timer 5A",  // 92
    "16/32-bit timer 5B",
    "32/64-bit timer 0A",
    "32/64-bit timer 0B",  // 95
    "32/64-bit timer 1A",
    "32/64-bit timer 1B",
    "32/64-bit timer 2A",
    "32/64-bit timer 2B",
    "32/64-bit timer 3A",  // 100
    "32/64-bit timer 3B",
    "32/64-bit timer 4A",
    "32/64-bit timer 4B",
    "32/64-bit timer 5A",
    "32/64-bit timer 5B",  // 105
    "system exception (imprecise)",
    nullptr,  // 107-133
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "PWM1 generator 0",  // 134
    "PWM1 generator 1",
    "PWM1 generator 2",
    "PWM1 generator 3",
    "PWM1 fault",
};

bool isIrq(unsigned number) { return number >= kFirstIrq && number < Exceptions::kCount; }

}  // namespace

void Exceptions::reset() {
  enabled_.reset();
  pending_.reset();
  active_.reset();
  lines_.reset();
  std::fill(std::begin(priority_), std::end(priority_), uint8_t{0});
  prigroup_ = 0;
  entered_.clear();
  // These cannot be disabled.
  for (unsigned n : {kNmi, kHardFault, kSvCall, kPendSv, kSysTick}) enabled_[n] = true;
}

bool Exceptions::exists(unsigned number) {
  switch (number) {
    case kReset:
    case kNmi:
    case kHardFault:
    case kMemManage:
    case kBusFault:
    case kUsageFault:
    case kSvCall:
    case kDebugMonitor:
    case kPendSv:
    case kSysTick: return true;
    default: return isIrq(number);
  }
}

bool Exceptions::reservedIrq(unsigned irq) { return irq < kIrqs && kIrqNames[irq] == nullptr; }

std::string Exceptions::name(unsigned number) {
  switch (number) {
    case kReset: return "Reset";
    case kNmi: return "NMI";
    case kHardFault: return "HardFault";
    case kMemManage: return "MemManage";
    case kBusFault: return "BusFault";
    case kUsageFault: return "UsageFault";
    case kSvCall: return "SVCall";
    case kDebugMonitor: return "DebugMonitor";
    case kPendSv: return "PendSV";
    case kSysTick: return "SysTick";
    default: break;
  }
  if (!isIrq(number)) return "exception " + std::to_string(number);
  const unsigned irq = number - kFirstIrq;
  const char* what = kIrqNames[irq];
  return "IRQ " + std::to_string(irq) + " (" + (what != nullptr ? what : "reserved") + ")";
}

bool Exceptions::enabled(unsigned number) const { return valid(number) && enabled_[number]; }

void Exceptions::setEnabled(unsigned number, bool on) {
  if (!isIrq(number) && number != kMemManage && number != kBusFault && number != kUsageFault)
    return;
  const bool newly = on && !enabled_[number];
  enabled_[number] = on;
  if (newly) changed();
}

void Exceptions::setPending(unsigned number) {
  if (!valid(number) || number == kReset || pending_[number]) return;
  pending_[number] = true;
  changed();
}

void Exceptions::clearPending(unsigned number) {
  if (!valid(number)) return;
  if (isIrq(number) && lines_[number - kFirstIrq]) return;  // the line holds it pending
  pending_[number] = false;
}

void Exceptions::setActive(unsigned number, bool on) {
  if (!valid(number) || active_[number] == on) return;
  active_[number] = on;
  if (on) {
    entered_.push_back(number);
  } else {
    entered_.erase(std::remove(entered_.begin(), entered_.end(), number), entered_.end());
    changed();
  }
}

void Exceptions::setLine(unsigned irq, bool asserted) {
  if (irq >= kIrqs) return;
  const unsigned number = kFirstIrq + irq;
  const bool rising = asserted && !lines_[irq];
  lines_[irq] = asserted;
  if (rising || (asserted && !active_[number])) setPending(number);
}

int Exceptions::priority(unsigned number) const {
  switch (number) {
    case kReset: return -3;
    case kNmi: return -2;
    case kHardFault: return -1;
    default: return valid(number) ? priority_[number] : 0;
  }
}

void Exceptions::setPriorityByte(unsigned number, uint8_t value) {
  if (!configurable(number) || priority_[number] == (value & kPriorityMask)) return;
  priority_[number] = value & kPriorityMask;
  changed();
}

int Exceptions::groupOf(uint8_t priority_byte) const {
  // ARMv7-M B1.5.4: the group priority is the byte with bits PRIGROUP:0 cleared.
  const unsigned sub_bits = prigroup_ + 1;
  return priority_byte & ~((1u << sub_bits) - 1u) & 0xFFu;
}

int Exceptions::groupPriority(unsigned number) const {
  const int p = priority(number);
  return p < 0 ? p : groupOf(static_cast<uint8_t>(p));
}

// ARMv7-M B1.5.4, ExecutionPriority().
int Exceptions::executionPriority(const Masks& masks) const {
  int highest = kThreadPriority;
  for (unsigned n : entered_) highest = std::min(highest, groupPriority(n));
  int boosted = kThreadPriority;
  const uint8_t basepri = masks.basepri & kPriorityMask;
  if (basepri != 0) boosted = groupOf(basepri);
  if (masks.primask) boosted = 0;
  if (masks.faultmask) boosted = -1;
  return std::min(highest, boosted);
}

std::optional<unsigned> Exceptions::highestPending() const {
  std::optional<unsigned> best;
  int best_priority = 0;
  for (unsigned n = 1; n < kCount; ++n) {
    if (!pending_[n] || !enabled_[n]) continue;
    const int p = priority(n);
    if (!best || p < best_priority) {  // equal: the lower number, already held
      best = n;
      best_priority = p;
    }
  }
  return best;
}

std::optional<unsigned> Exceptions::toTake(const Masks& masks) const {
  const std::optional<unsigned> n = highestPending();
  if (n && preempts(*n, executionPriority(masks))) return n;
  return std::nullopt;
}

void Exceptions::acknowledge(unsigned number) {
  if (!valid(number)) return;
  pending_[number] = false;
  setActive(number, true);
}

void Exceptions::complete(unsigned number) {
  if (!valid(number)) return;
  if (isIrq(number) && lines_[number - kFirstIrq]) pending_[number] = true;
  setActive(number, false);
}

void Exceptions::clearAllActive() {
  active_.reset();
  entered_.clear();
  // Lines still asserted pend their interrupts again, as after a return.
  for (unsigned irq = 0; irq < kIrqs; ++irq) {
    if (lines_[irq]) pending_[kFirstIrq + irq] = true;
  }
  changed();
}

unsigned Exceptions::vectPending(const Masks& masks) const {
  int boost = kThreadPriority;
  const uint8_t basepri = masks.basepri & kPriorityMask;
  if (basepri != 0) boost = groupOf(basepri);
  if (masks.faultmask) boost = -1;
  const std::optional<unsigned> n = highestPending();
  return n && groupPriority(*n) < boost ? *n : 0;
}

bool Exceptions::isrPending() const {
  for (unsigned n = kFirstIrq; n < kCount; ++n) {
    if (pending_[n]) return true;
  }
  return false;
}

}  // namespace huectl::sim
