#include "huectl/sim/registers.h"

#include <array>

namespace huectl::sim {

namespace {

constexpr std::array<std::string_view, kRegCount> kNames = {
    "r0",      "r1",        "r2",      "r3",  "r4",  "r5",    "r6",   "r7",  "r8",  "r9",
    "r10",     "r11",       "r12",     "sp",  "lr",  "pc",    "xpsr", "msp", "psp", "primask",
    "basepri", "faultmask", "control", "s0",  "s1",  "s2",    "s3",   "s4",  "s5",  "s6",
    "s7",      "s8",        "s9",      "s10", "s11", "s12",   "s13",  "s14", "s15", "s16",
    "s17",     "s18",       "s19",     "s20", "s21", "s22",   "s23",  "s24", "s25", "s26",
    "s27",     "s28",       "s29",     "s30", "s31", "fpscr",
};

}  // namespace

std::string_view regName(Reg reg) { return kNames[static_cast<size_t>(reg)]; }

std::optional<Reg> regByName(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<Reg>(i);
  }
  return std::nullopt;
}

}  // namespace huectl::sim
