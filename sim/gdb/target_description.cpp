#include "huectl/gdb/target_description.h"

#include <array>

namespace huectl::gdb {

namespace {

constexpr Reg sReg(unsigned n) { return static_cast<Reg>(static_cast<unsigned>(Reg::S0) + n); }

// clang-format off
constexpr std::array kCore = {
    RegisterInfo{"r0", 32, Reg::R0, "", ""},   RegisterInfo{"r1", 32, Reg::R1, "", ""},
    RegisterInfo{"r2", 32, Reg::R2, "", ""},   RegisterInfo{"r3", 32, Reg::R3, "", ""},
    RegisterInfo{"r4", 32, Reg::R4, "", ""},   RegisterInfo{"r5", 32, Reg::R5, "", ""},
    RegisterInfo{"r6", 32, Reg::R6, "", ""},   RegisterInfo{"r7", 32, Reg::R7, "", ""},
    RegisterInfo{"r8", 32, Reg::R8, "", ""},   RegisterInfo{"r9", 32, Reg::R9, "", ""},
    RegisterInfo{"r10", 32, Reg::R10, "", ""}, RegisterInfo{"r11", 32, Reg::R11, "", ""},
    RegisterInfo{"r12", 32, Reg::R12, "", ""},
    RegisterInfo{"sp", 32, Reg::Sp, "data_ptr", ""},
    RegisterInfo{"lr", 32, Reg::Lr, "", ""},
    RegisterInfo{"pc", 32, Reg::Pc, "code_ptr", ""},
    RegisterInfo{"xpsr", 32, Reg::Xpsr, "", ""},
};
constexpr std::array kSystem = {
    RegisterInfo{"msp", 32, Reg::Msp, "data_ptr", ""},
    RegisterInfo{"psp", 32, Reg::Psp, "data_ptr", ""},
};
constexpr std::array kSpecial = {
    RegisterInfo{"primask", 32, Reg::Primask, "", "system"},
    RegisterInfo{"basepri", 32, Reg::Basepri, "", "system"},
    RegisterInfo{"faultmask", 32, Reg::Faultmask, "", "system"},
    RegisterInfo{"control", 32, Reg::Control, "", "system"},
};
constexpr std::array kFloat = {
    RegisterInfo{"d0", 64, sReg(0), "ieee_double", ""},
    RegisterInfo{"d1", 64, sReg(2), "ieee_double", ""},
    RegisterInfo{"d2", 64, sReg(4), "ieee_double", ""},
    RegisterInfo{"d3", 64, sReg(6), "ieee_double", ""},
    RegisterInfo{"d4", 64, sReg(8), "ieee_double", ""},
    RegisterInfo{"d5", 64, sReg(10), "ieee_double", ""},
    RegisterInfo{"d6", 64, sReg(12), "ieee_double", ""},
    RegisterInfo{"d7", 64, sReg(14), "ieee_double", ""},
    RegisterInfo{"d8", 64, sReg(16), "ieee_double", ""},
    RegisterInfo{"d9", 64, sReg(18), "ieee_double", ""},
    RegisterInfo{"d10", 64, sReg(20), "ieee_double", ""},
    RegisterInfo{"d11", 64, sReg(22), "ieee_double", ""},
    RegisterInfo{"d12", 64, sReg(24), "ieee_double", ""},
    RegisterInfo{"d13", 64, sReg(26), "ieee_double", ""},
    RegisterInfo{"d14", 64, sReg(28), "ieee_double", ""},
    RegisterInfo{"d15", 64, sReg(30), "ieee_double", ""},
    RegisterInfo{"fpscr", 32, Reg::Fpscr, "int", "float"},
};
// clang-format on

constexpr std::array kCortexM4FFeatures = {
    Feature{"org.gnu.gdb.arm.m-profile", kCore},
    Feature{"org.gnu.gdb.arm.m-system", kSystem},
    Feature{"net.huectl.cortex-m4.special", kSpecial},
    Feature{"org.gnu.gdb.arm.vfp", kFloat},
};

std::string attribute(std::string_view name, std::string_view value) {
  std::string out(" ");
  out.append(name).append("=\"").append(value).append("\"");
  return out;
}

}  // namespace

TargetDescription::TargetDescription(std::string_view architecture,
                                     std::span<const Feature> features) {
  xml_ =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
      "<target version=\"1.0\">\n";
  xml_.append("<architecture>").append(architecture).append("</architecture>\n");
  for (const Feature& feature : features) {
    xml_.append("<feature name=\"").append(feature.name).append("\">\n");
    for (const RegisterInfo& r : feature.registers) {
      xml_ += "<reg" + attribute("name", r.name) + attribute("bitsize", std::to_string(r.bitsize));
      if (!r.type.empty()) xml_ += attribute("type", r.type);
      xml_ += attribute("regnum", std::to_string(numbered_.size()));
      if (!r.group.empty()) xml_ += attribute("group", r.group);
      xml_ += "/>\n";
      numbered_.push_back(&r);
    }
    xml_ += "</feature>\n";
  }
  xml_ += "</target>\n";
}

const TargetDescription& cortexM4F() {
  static const TargetDescription description("armv7e-m", kCortexM4FFeatures);
  return description;
}

}  // namespace huectl::gdb
