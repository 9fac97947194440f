// The registers as the debugger sees them: gdb's target description of a
// Cortex-M4F (ARMv7E-M with the single-precision FPU), from which the server
// builds the XML it sends (qXfer:features:read:target.xml) and the layout of
// the g, G, p and P packets.
//
// A target answers for 32-bit registers named by Reg. A register of the
// description may be wider: d0-d15 are 64 bits, each two S registers, the
// low half first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace huectl::gdb {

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
inline constexpr size_t kRegCount = static_cast<size_t>(Reg::Fpscr) + 1;

// One register of the description.
struct RegisterInfo {
  std::string_view name;
  unsigned bitsize;        // 32, or 64 for low and the Reg after it
  Reg low;                 // the target's register (the low half of a 64-bit one)
  std::string_view type;   // gdb's type ("data_ptr", "code_ptr", "ieee_double", "int"), or empty
  std::string_view group;  // the group "info registers" shows it in ("system", "float"), or empty
};

// A feature of the description: registers gdb knows by the feature's name.
struct Feature {
  std::string_view name;
  std::span<const RegisterInfo> registers;
};

// The registers numbered as gdb numbers them: in order, feature by feature.
class TargetDescription {
 public:
  TargetDescription(std::string_view architecture, std::span<const Feature> features);

  size_t size() const { return numbered_.size(); }
  // Register number n, or nullptr past the last.
  const RegisterInfo* reg(size_t n) const { return n < numbered_.size() ? numbered_[n] : nullptr; }
  // The XML document gdb reads.
  const std::string& xml() const { return xml_; }

 private:
  std::vector<const RegisterInfo*> numbered_;
  std::string xml_;
};

// r0-r12, sp, lr, pc, xpsr (0-16); msp, psp (17, 18); primask, basepri,
// faultmask, control (19-22); d0-d15 (23-38); fpscr (39).
const TargetDescription& cortexM4F();

}  // namespace huectl::gdb
