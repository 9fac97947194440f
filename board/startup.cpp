// Start-up: the vector table, the stack, the reset handler and the handlers
// for exceptions the firmware never expects.
#include <cstdint>

#include "tm4c123gh6pm.h"

int main();

extern "C" {
void ResetISR();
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

// Written in assembly so that it uses no stack, whatever the compiler and
// its optimisation level: the zero fill clears the stack too (it lies in the
// zero-initialised area), so a loop variable kept there would be cleared
// under the loop. Only the call to main follows, and main never returns.
extern "C" __attribute__((naked)) void ResetISR() {
  asm volatile(
      // Initialised data: its image in flash copied word by word.
      "  ldr   r0, =__data_load__\n"
      "  ldr   r1, =__data_start__\n"
      "  ldr   r2, =__data_end__\n"
      "1:\n"
      "  cmp   r1, r2\n"
      "  bhs   2f\n"
      "  ldr   r3, [r0], #4\n"
      "  str   r3, [r1], #4\n"
      "  b     1b\n"
      // Zero-initialised data, the stack included.
      "2:\n"
      "  ldr   r1, =__bss_start__\n"
      "  ldr   r2, =__bss_end__\n"
      "  movs  r3, #0\n"
      "3:\n"
      "  cmp   r1, r2\n"
      "  bhs   4f\n"
      "  str   r3, [r1], #4\n"
      "  b     3b\n"
      // Full access to the floating-point coprocessors CP10 and CP11.
      "4:\n"
      "  ldr   r0, =%c0\n"
      "  ldr   r1, [r0]\n"
      "  orr   r1, r1, %1\n"
      "  str   r1, [r0]\n"
      "  bl    %c2\n"
      "5:\n"
      "  b     5b\n"
      "  .ltorg\n"
      :
      : "i"(tm4c::kScbCpacr), "i"(tm4c::kCpacrCp10Cp11Full), "i"(main));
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
