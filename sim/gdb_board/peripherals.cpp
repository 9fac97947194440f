#include "huectl/gdb_board/peripherals.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace huectl::gdb_board {

using sim::ChipInfo;
using sim::FieldInfo;
using sim::PeripheralInfo;
using sim::RegisterInfo;

namespace {

std::string upper(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The block's name as the data sheet's register summaries and SVD files
// spell it, from the model's name.
std::string blockName(const std::string& model) {
  struct Rule {
    std::string_view model;  // the whole name, or a prefix before a letter or number
    std::string_view name;
    bool prefix;
  };
  static constexpr Rule kRules[] = {
      {"system control block", "SCB", false},
      {"system control", "SYSCTL", false},
      {"GPIO port ", "GPIO", true},
      {"wide timer ", "WTIMER", true},
      {"timer ", "TIMER", true},
  };
  for (const Rule& r : kRules) {
    if (!r.prefix && model == r.model) return std::string(r.name);
    if (r.prefix && model.starts_with(r.model))
      return std::string(r.name) + upper(std::string_view(model).substr(r.model.size()));
  }
  return upper(model);
}

// An SVD identifier: letters, digits and '_'.
std::string identifier(std::string_view text) {
  std::string out;
  for (char c : text) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

std::string hex(uint32_t value, int digits = 8) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%0*X", digits, value);
  return b;
}

std::string xmlText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

uint32_t fieldMask(const FieldInfo& f) {
  const uint32_t ones = f.width >= 32 ? 0xFFFFFFFFu : (1u << f.width) - 1u;
  return ones << f.lsb;
}

const char* access(uint32_t writable, uint32_t mask) {
  return (writable & mask) == 0 ? "read-only" : "read-write";
}

}  // namespace

std::string peripheralName(const PeripheralInfo& block, size_t aperture) {
  std::string name = blockName(block.name);
  if (aperture > 0 && aperture < block.apertures.size()) {
    const std::string& bus = block.apertures[aperture].bus;
    name += "_" + (bus.empty() ? std::to_string(aperture) : bus);
  }
  return name;
}

const PeripheralInfo* findPeripheral(const ChipInfo& chip, std::string_view name,
                                     size_t* aperture) {
  for (const PeripheralInfo& p : chip.peripherals) {
    for (size_t a = 0; a < p.apertures.size(); ++a) {
      if (sameName(peripheralName(p, a), name)) {
        *aperture = a;
        return &p;
      }
    }
  }
  return nullptr;
}

std::string describePeripheral(const PeripheralInfo& block, size_t aperture,
                               const std::function<std::optional<uint32_t>(uint32_t)>& read) {
  const uint32_t base = block.apertures.at(aperture).base;
  std::string out = peripheralName(block, aperture) + " (" + block.name + ") at " + hex(base);
  out += ":\n";
  size_t width = 0;
  for (const RegisterInfo& r : block.registers) width = std::max(width, r.name.size());
  bool unmodelled = false;
  for (const RegisterInfo& r : block.registers) {
    char line[160];
    const std::optional<uint32_t> value = read(base + r.offset);
    std::snprintf(line, sizeof line, "  %03x %-*s %s", r.offset, static_cast<int>(width),
                  r.name.c_str(), value ? hex(*value).c_str() : "(unreadable)");
    out += line;
    if (value) {
      for (const FieldInfo& f : r.fields) {
        const uint32_t v = (*value & fieldMask(f)) >> f.lsb;
        const std::string shown = f.width == 1 ? std::to_string(v) : hex(v, 1);
        out += " ";
        out += f.modelled ? f.name + "=" + shown : "[" + f.name + "=" + shown + "]";
        unmodelled |= !f.modelled;
      }
    }
    out += "\n";
  }
  if (unmodelled) out += "  [FIELD=...]: a field the board does not model\n";
  return out;
}

std::string listPeripherals(const ChipInfo& chip) {
  std::string out = "register blocks (monitor regs NAME):\n";
  for (const PeripheralInfo& p : chip.peripherals) {
    std::string line = "  " + peripheralName(p);
    line.resize(std::max<size_t>(line.size() + 1, 12), ' ');
    line += hex(p.apertures.front().base) + "  " + p.name;
    for (size_t a = 1; a < p.apertures.size(); ++a)
      line += ", also " + peripheralName(p, a) + " at " + hex(p.apertures[a].base);
    out += line + "\n";
  }
  return out;
}

std::string svd(const ChipInfo& chip) {
  std::string x;
  x += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  x += "<device schemaVersion=\"1.3\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema-instance\" "
       "xs:noNamespaceSchemaLocation=\"CMSIS-SVD.xsd\">\n";
  x += "  <name>" + identifier(chip.name) + "</name>\n";
  x += "  <version>1.0</version>\n";
  x += "  <description>" + xmlText(chip.name) +
       " as the huectl virtual board models it: every register block it models, with the "
       "registers and fields of its models</description>\n";
  x += "  <cpu>\n";
  x += "    <name>" + chip.cpu + "</name>\n";
  x += "    <revision>" + chip.cpu_revision + "</revision>\n";
  x += "    <endian>little</endian>\n";
  x += std::string("    <mpuPresent>") + (chip.mpu ? "true" : "false") + "</mpuPresent>\n";
  x += std::string("    <fpuPresent>") + (chip.fpu ? "true" : "false") + "</fpuPresent>\n";
  x += "    <nvicPrioBits>" + std::to_string(chip.nvic_priority_bits) + "</nvicPrioBits>\n";
  x += "    <vendorSystickConfig>false</vendorSystickConfig>\n";
  x += "  </cpu>\n";
  x += "  <addressUnitBits>8</addressUnitBits>\n";
  x += "  <width>32</width>\n";
  x += "  <size>32</size>\n";
  x += "  <resetValue>0x00000000</resetValue>\n";
  x += "  <resetMask>0xFFFFFFFF</resetMask>\n";
  x += "  <peripherals>\n";
  for (const PeripheralInfo& p : chip.peripherals) {
    const std::string name = identifier(peripheralName(p));
    x += "    <peripheral>\n";
    x += "      <name>" + name + "</name>\n";
    x += "      <description>" + xmlText(p.name) + "</description>\n";
    x += "      <baseAddress>" + hex(p.apertures.front().base) + "</baseAddress>\n";
    // One block a run of adjacent registers: blocks share no address (the
    // system control block's range holds SysTick's and the NVIC's).
    for (size_t i = 0; i < p.registers.size();) {
      const uint32_t begin = p.registers[i].offset;
      uint32_t end = begin + 4;
      while (++i < p.registers.size() && p.registers[i].offset <= end)
        end = std::max(end, p.registers[i].offset + 4);
      x += "      <addressBlock>\n";
      x += "        <offset>" + hex(begin, 1) + "</offset>\n";
      x += "        <size>" + hex(end - begin, 1) + "</size>\n";
      x += "        <usage>registers</usage>\n";
      x += "      </addressBlock>\n";
    }
    x += "      <registers>\n";
    for (const RegisterInfo& r : p.registers) {
      const std::string id = identifier(r.name);
      x += "        <register>\n";
      x += "          <name>" + id + "</name>\n";
      if (id != r.name) x += "          <displayName>" + xmlText(r.name) + "</displayName>\n";
      x += "          <addressOffset>" + hex(r.offset, 3) + "</addressOffset>\n";
      x += "          <size>32</size>\n";
      x += std::string("          <access>") + access(r.writable, 0xFFFFFFFFu) + "</access>\n";
      x += "          <resetValue>" + hex(r.reset) + "</resetValue>\n";
      if (!r.fields.empty()) {
        x += "          <fields>\n";
        for (const FieldInfo& f : r.fields) {
          x += "            <field>\n";
          x += "              <name>" + identifier(f.name) + "</name>\n";
          if (!f.modelled)
            x += "              <description>not modelled by the board</description>\n";
          x += "              <bitOffset>" + std::to_string(f.lsb) + "</bitOffset>\n";
          x += "              <bitWidth>" + std::to_string(f.width) + "</bitWidth>\n";
          x += std::string("              <access>") + access(r.writable, fieldMask(f)) +
               "</access>\n";
          x += "            </field>\n";
        }
        x += "          </fields>\n";
      }
      x += "        </register>\n";
    }
    x += "      </registers>\n";
    x += "    </peripheral>\n";
    // The same block at another aperture (a GPIO port on the AHB).
    for (size_t a = 1; a < p.apertures.size(); ++a) {
      x += "    <peripheral derivedFrom=\"" + name + "\">\n";
      x += "      <name>" + identifier(peripheralName(p, a)) + "</name>\n";
      x += "      <baseAddress>" + hex(p.apertures[a].base) + "</baseAddress>\n";
      x += "    </peripheral>\n";
    }
  }
  x += "  </peripherals>\n";
  x += "</device>\n";
  return x;
}

}  // namespace huectl::gdb_board
