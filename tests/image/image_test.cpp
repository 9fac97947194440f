// Checks on the linked firmware images: what the processor finds at reset,
// where the linker put RAM, flash and the start values, and what each image
// contains or must leave out.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "huectl/elf_image.h"
#include "huectl/oracle/app.h"

namespace huectl::image {
namespace {

using elf::ElfImage;
using elf::Section;
using elf::Segment;
using elf::Space;
using elf::Symbol;

constexpr std::uint64_t kFlashBase = 0x00000000;
constexpr std::uint64_t kFlashSize = 256 * 1024;
constexpr std::uint64_t kRamBase = 0x20000000;
constexpr std::uint64_t kRamSize = 32 * 1024;
constexpr std::uint64_t kVectorCount = 155;
constexpr std::uint64_t kVectorBytes = kVectorCount * 4;
constexpr std::uint64_t kStackBytes = 512;

bool inFlash(std::uint64_t addr, std::uint64_t size) {
  return addr >= kFlashBase && addr + size <= kFlashBase + kFlashSize;
}
bool inRam(std::uint64_t addr, std::uint64_t size) {
  return addr >= kRamBase && addr + size <= kRamBase + kRamSize;
}

struct Variant {
  const char* image;
  bool runControl;
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.image; }

std::string variantName(const testing::TestParamInfo<Variant>& info) { return info.param.image; }

class ImageTest : public testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    const auto path =
        std::filesystem::path(HUECTL_FIRMWARE_DIR) / (std::string(GetParam().image) + ".elf");
    ASSERT_TRUE(std::filesystem::exists(path))
        << path << " is missing: build the firmware images first";
    image.emplace(path);
    elf = &*image;
  }

  // The symbol, or a test failure naming it.
  Symbol sym(const std::string& name) const {
    auto s = elf->symbol(name);
    EXPECT_TRUE(s) << "no symbol " << name;
    return s.value_or(Symbol{});
  }
  Section sec(const std::string& name) const {
    auto s = elf->section(name);
    EXPECT_TRUE(s) << "no section " << name;
    return s.value_or(Section{});
  }

  std::optional<ElfImage> image;
  const ElfImage* elf = nullptr;
};

// Positions the device leaves unused, as inclusive ranges.
constexpr std::array<std::pair<unsigned, unsigned>, 8> kReservedVectors{
    {{7, 10}, {13, 13}, {57, 58}, {68, 69}, {80, 83}, {88, 107}, {123, 124}, {130, 131}}};

bool reservedVector(unsigned n) {
  return std::ranges::any_of(kReservedVectors,
                             [n](auto range) { return n >= range.first && n <= range.second; });
}

TEST_P(ImageTest, VectorTableInFlashAtZeroPointsAtStackAndHandlers) {
  ASSERT_EQ(elf->machine(), EM_ARM);
  ASSERT_EQ(elf->elfClass(), ELFCLASS32);

  const Section intvecs = sec(".intvecs");
  EXPECT_EQ(intvecs.addr, 0u);
  EXPECT_EQ(intvecs.size, kVectorBytes);
  EXPECT_EQ(intvecs.type, SHT_PROGBITS);
  const Symbol table = sym("g_pfnVectors");
  EXPECT_EQ(table.value, 0u);
  EXPECT_EQ(table.size, kVectorBytes);
  EXPECT_EQ(table.section, ".intvecs");

  const Symbol stack = sym("pui32Stack");
  ASSERT_EQ(stack.size, kStackBytes);
  // Calls need an 8-byte aligned stack; the initial stack pointer must give one.
  EXPECT_EQ((stack.value + kStackBytes) % 8, 0u);
  // Thumb code: every handler address has bit 0 set.
  const auto handler = [&](const char* name) {
    const Symbol s = sym(name);
    EXPECT_EQ(s.type, STT_FUNC) << name;
    EXPECT_EQ(s.section, ".text") << name;
    return static_cast<std::uint32_t>(s.value | 1);
  };
  const std::uint32_t reset = handler("ResetISR");
  const std::uint32_t nmi = handler("NmiSR");
  const std::uint32_t fault = handler("FaultISR");
  const std::uint32_t other = handler("IntDefaultHandler");
  EXPECT_EQ(elf->entry(), reset);

  // What the processor fetches: the flash contents, not the symbol table.
  ASSERT_TRUE(elf->read(Space::kPhysical, 0, kVectorBytes))
      << "the vector table is not loaded into flash at 0";
  for (unsigned n = 0; n < kVectorCount; ++n) {
    auto word = elf->readWord(Space::kPhysical, 4 * n);
    ASSERT_TRUE(word);
    std::uint32_t expected = other;
    if (n == 0) expected = static_cast<std::uint32_t>(stack.value + kStackBytes);
    if (n == 1) expected = reset;
    if (n == 2) expected = nmi;
    if (n == 3) expected = fault;
    if (n >= 4 && reservedVector(n)) expected = 0;
    EXPECT_EQ(*word, expected) << "vector " << n;
  }
}

TEST_P(ImageTest, RamHoldsDataThenVtableThenBssWithMatchingLinkerBounds) {
  const Section data = sec(".data");
  const Section vtable = sec("vtable");
  const Section bss = sec(".bss");

  // .data comes first in RAM.
  EXPECT_EQ(data.addr, kRamBase);
  for (const Section& s : elf->sections()) {
    if (!(s.flags & SHF_ALLOC) || s.addr < kRamBase) continue;
    EXPECT_TRUE(inRam(s.addr, s.size)) << s.name << " does not fit in RAM";
    EXPECT_GE(s.addr, data.addr) << s.name << " lies below .data";
  }
  EXPECT_TRUE(inRam(vtable.addr, vtable.size));
  EXPECT_EQ(vtable.addr % 1024, 0u);
  EXPECT_EQ(vtable.size, kVectorBytes);
  EXPECT_GE(vtable.addr, data.addr + data.size) << "vtable overlaps .data";
  EXPECT_LE(vtable.addr + vtable.size, bss.addr) << "vtable overlaps .bss";
  EXPECT_EQ(bss.type, SHT_NOBITS);

  const auto dataLoad = elf->loadAddress(data);
  ASSERT_TRUE(dataLoad) << ".data is not in a loadable segment";
  const struct {
    const char* name;
    std::uint64_t expected;
  } bounds[] = {
      {"__data_load__", *dataLoad},
      {"__data_start__", data.addr},
      {"__data_end__", data.addr + data.size},
      {"__bss_start__", bss.addr},
      {"__bss_end__", bss.addr + bss.size},
  };
  for (const auto& bound : bounds) {
    const std::uint64_t value = sym(bound.name).value;
    EXPECT_EQ(value, bound.expected) << bound.name;
    // The reset handler copies and clears whole words.
    EXPECT_EQ(value % 4, 0u) << bound.name;
  }

  // The data image sits in flash behind everything else stored there.
  EXPECT_TRUE(inFlash(*dataLoad, data.size));
  EXPECT_TRUE(elf->read(Space::kPhysical, *dataLoad, data.size)) << "no data image in flash";
  for (const Section& s : elf->sections()) {
    if ((s.flags & SHF_ALLOC) && s.type != SHT_NOBITS && inFlash(s.addr, s.size) && s.size > 0) {
      EXPECT_LE(s.addr + s.size, *dataLoad) << s.name << " overlaps the data image";
    }
  }

  const Symbol stack = sym("pui32Stack");
  EXPECT_GE(stack.value, bss.addr);
  EXPECT_LE(stack.value + stack.size, bss.addr + bss.size);
}

struct StateVariable {
  const char* name;
  std::uint64_t minSize, maxSize;  // a line buffer may keep one spare byte for a final 0
  bool plusOnly;
  bool initialised;  // start value 1000 from the data image; zero-filled otherwise
};

constexpr StateVariable kStateVariables[] = {
    {"Blink_Delay", 4, 4, false, true},
    {"Blink_Delay_Pause", 4, 4, true, true},
    {"Color", 4, 4, false, false},
    {"count_sw2", 4, 4, false, false},
    {"id", 4, 4, false, false},
    {"val", 1, 1, false, false},
    {"console_cmd_buffer", 30, 31, false, false},
    {"console_cmd_buffer2", 30, 31, false, false},
    {"stop_flag", 4, 4, true, false},
    {"pause_flag", 4, 4, true, false},
    {"Color_Pause", 4, 4, true, false},
};

TEST_P(ImageTest, StateStartsFromDataImageOrZeroFill) {
  const std::uint64_t dataLoad = sym("__data_load__").value;
  const std::uint64_t dataStart = sym("__data_start__").value;
  const std::uint64_t dataEnd = sym("__data_end__").value;
  const std::uint64_t bssStart = sym("__bss_start__").value;
  const std::uint64_t bssEnd = sym("__bss_end__").value;

  for (const StateVariable& v : kStateVariables) {
    if (v.plusOnly && !GetParam().runControl) continue;
    SCOPED_TRACE(v.name);
    const Symbol s = sym(v.name);
    EXPECT_EQ(s.type, STT_OBJECT);
    EXPECT_GE(s.size, v.minSize);
    EXPECT_LE(s.size, v.maxSize);
    if (v.initialised) {
      ASSERT_GE(s.value, dataStart);
      ASSERT_LE(s.value + s.size, dataEnd);
      EXPECT_EQ(elf->readWord(Space::kPhysical, dataLoad + (s.value - dataStart)), 1000u);
    } else {
      EXPECT_GE(s.value, bssStart);
      EXPECT_LE(s.value + s.size, bssEnd);
    }
  }
}

TEST_P(ImageTest, HelpTextStoredInFlash) {
  static_assert(huectl::oracle::kHelp.size() == 156);
  std::string wanted(huectl::oracle::kHelp);
  wanted.push_back('\0');

  bool found = false;
  for (const Segment& seg : elf->loadSegments()) {
    if (!inFlash(seg.paddr, seg.bytes.size())) continue;
    found = found || std::ranges::search(seg.bytes, wanted).begin() != seg.bytes.end();
  }
  EXPECT_TRUE(found);
}

TEST_P(ImageTest, RunControlOnlyInPlusImage) {
  const struct {
    const char* name;
    unsigned type;
  } parts[] = {
      {"_Z11StopCommandv", STT_FUNC},  {"_Z12StartCommandv", STT_FUNC},
      {"_Z12PauseCommandv", STT_FUNC}, {"_Z13ResumeCommandv", STT_FUNC},
      {"stop_flag", STT_OBJECT},       {"pause_flag", STT_OBJECT},
      {"Color_Pause", STT_OBJECT},     {"Blink_Delay_Pause", STT_OBJECT},
  };
  for (const auto& part : parts) {
    const auto s = elf->symbol(part.name);
    if (GetParam().runControl) {
      ASSERT_TRUE(s) << part.name;
      EXPECT_EQ(s->type, part.type) << part.name;
    } else {
      EXPECT_FALSE(s) << part.name << " belongs to huectl_plus only";
    }
  }
}

TEST_P(ImageTest, NoStaticConstructorsAndNoHeap) {
  for (const char* name : {".init_array", ".preinit_array", ".ctors"}) {
    if (const auto s = elf->section(name)) {
      EXPECT_EQ(s->size, 0u) << name;
    }
  }
  for (const char* name :
       {"malloc", "free", "calloc", "realloc", "_sbrk", "_sbrk_r", "_malloc_r", "_free_r"}) {
    EXPECT_FALSE(elf->symbol(name)) << name << " is linked in";
  }
}

INSTANTIATE_TEST_SUITE_P(Images, ImageTest,
                         testing::Values(Variant{"huectl", false}, Variant{"huectl_plus", true}),
                         variantName);

}  // namespace
}  // namespace huectl::image
