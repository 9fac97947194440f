// Start-up: the vector table, the stack, the reset handler and the handlers
// for exceptions the firmware never expects.
#include <cstdint>

#include "tm4c123gh6pm.h"

int main();

extern "C" {
[[noreturn]] void ResetISR();
[[noreturn]] void NmiSR();
[[noreturn]] void FaultISR();
[[noreturn]] void IntDefaultHandler();

// Bounds placed by the linker script.
extern uint32_t __data_load__;
extern uint32_t __data_start__;
extern uint32_t __data_end__;
extern uint32_t __bss_start__;
extern uint32_t __bss_end__;

// The whole stack of the program; it grows down from its end.
alignas(8) uint32_t pui32Stack[128];
}

namespace {

union VectorEntry {
  uint32_t* stackTop;
  void (*handler)();
  uint32_t reserved;
};

constexpr unsigned kVectorCount = 155;

constexpr bool isReserved(unsigned n) {
  if (n == 7 || n == 8 || n == 9 || n == 10 || n == 13) return true;
  if (n == 57 || n == 58 || n == 68 || n == 69) return true;
  if (n >= 80 && n <= 83) return true;
  if (n >= 88 && n <= 107) return true;
  return n == 123 || n == 124 || n == 130 || n == 131;
}

struct VectorTable {
  VectorEntry entries[kVectorCount];
};

constexpr VectorTable makeVectorTable() {
  VectorTable table{};
  table.entries[0].stackTop = pui32Stack + 128;
  table.entries[1].handler = ResetISR;
  table.entries[2].handler = NmiSR;
  table.entries[3].handler = FaultISR;
  for (unsigned n = 4; n < kVectorCount; ++n) {
    if (isReserved(n)) {
      table.entries[n].reserved = 0;
    } else {
      table.entries[n].handler = IntDefaultHandler;
    }
  }
  return table;
}

}  // namespace

// Read by the processor at reset from address 0.
extern "C" __attribute__((section(".intvecs"), used)) const VectorTable g_pfnVectors =
    makeVectorTable();

extern "C" void ResetISR() {
  // Initialised data: copy its image from flash, word by word.
  uint32_t* src = &__data_load__;
  for (uint32_t* dst = &__data_start__; dst < &__data_end__;) {
    *dst++ = *src++;
  }
  // Zero-initialised data, the stack included. Nothing on the stack is needed
  // after this: only the call to main follows, and it never returns.
  for (uint32_t* dst = &__bss_start__; dst < &__bss_end__;) {
    *dst++ = 0;
  }
  // Full access to the floating-point coprocessors CP10 and CP11.
  tm4c::reg(tm4c::kScbCpacr) |= tm4c::kCpacrCp10Cp11Full;

  main();
  for (;;) {
  }
}

// Each handler spins in place, leaving the processor state for a debugger.
// The empty asm statement is the loop's side effect: a C++ compiler may
// otherwise take a loop that does nothing for one that ends, and let the
// handler fall through into whatever code follows it (clang does).
namespace {
[[noreturn, gnu::always_inline]] inline void spin() {
  for (;;) {
    asm volatile("");
  }
}
}  // namespace

extern "C" void NmiSR() { spin(); }

extern "C" void FaultISR() { spin(); }

extern "C" void IntDefaultHandler() { spin(); }
