// The Cortex-M4F core registers by the names the architecture gives them, as
// the board's users (tests, a debugger) read and write them.
#pragma once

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

// "r0" ... "r12", "sp", "lr", "pc", "xpsr", "msp", ..., "s31", "fpscr".
std::string_view regName(Reg reg);
std::optional<Reg> regByName(std::string_view name);

}  // namespace huectl::sim
