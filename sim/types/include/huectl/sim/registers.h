// The Cortex-M4F core registers by the names the architecture gives them, as
// the board's users (tests, a debugger) read and write them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace huectl::sim {

// clang-format off
enum class Reg : uint8_t {
  R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12,
  Sp, Lr, Pc, Xpsr,
  Msp, Psp, Primask, Basepri, Faultmask, Control,
  S0, S1, S2, S3, S4, S5, S6, S7, S8, S9, S10, S11, S12, S13, S14, S15,
  S16, S17, S18, S19, S20, S21, S22, S23, S24, S25, S26, S27, S28, S29, S30, S31,
  Fpscr,
};
// clang-format on
inline constexpr unsigned kRegCount = static_cast<unsigned>(Reg::Fpscr) + 1;

inline constexpr std::array<std::string_view, kRegCount> kRegNames = {
    "r0",      "r1",        "r2",      "r3",  "r4",  "r5",    "r6",   "r7",  "r8",  "r9",
    "r10",     "r11",       "r12",     "sp",  "lr",  "pc",    "xpsr", "msp", "psp", "primask",
    "basepri", "faultmask", "control", "s0",  "s1",  "s2",    "s3",   "s4",  "s5",  "s6",
    "s7",      "s8",        "s9",      "s10", "s11", "s12",   "s13",  "s14", "s15", "s16",
    "s17",     "s18",       "s19",     "s20", "s21", "s22",   "s23",  "s24", "s25", "s26",
    "s27",     "s28",       "s29",     "s30", "s31", "fpscr",
};

// "r0" ... "r12", "sp", "lr", "pc", "xpsr", "msp", ..., "s31", "fpscr".
constexpr std::string_view regName(Reg reg) { return kRegNames[static_cast<size_t>(reg)]; }

constexpr std::optional<Reg> regByName(std::string_view name) {
  for (size_t i = 0; i < kRegNames.size(); ++i) {
    if (kRegNames[i] == name) return static_cast<Reg>(i);
  }
  return std::nullopt;
}

}  // namespace huectl::sim
