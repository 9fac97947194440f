// The ELF reader itself, on the linked firmware images: what a program
// address is called, names as written in C++, the two address spaces of the
// data image, and the files it refuses.
#include "huectl/elf_image.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

namespace huectl::elf {
namespace {

std::string offset(std::uint64_t n) {
  char text[24];
  std::snprintf(text, sizeof text, "+0x%llx", static_cast<unsigned long long>(n));
  return text;
}

class ElfImageTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto path = std::filesystem::path(HUECTL_FIRMWARE_DIR) / "huectl_plus.elf";
    ASSERT_TRUE(std::filesystem::exists(path))
        << path << " is missing: build the firmware images first";
    image.emplace(path);
  }
  std::optional<ElfImage> image;
};

TEST_F(ElfImageTest, DescribesAddressesInsideFunctions) {
  const auto reset = image->symbol("ResetISR");
  ASSERT_TRUE(reset);
  ASSERT_EQ(reset->type, STT_FUNC);
  ASSERT_GT(reset->size, 2u);
  const std::uint64_t start = reset->value & ~std::uint64_t{1};
  const struct {
    std::uint64_t address;
    std::string expected;
  } cases[] = {
      {start, "ResetISR"},
      {start | 1, "ResetISR"},  // a Thumb address of the same instruction
      {start + 2, "ResetISR+0x2"},
      {start + reset->size - 2, "ResetISR" + offset(reset->size - 2)},  // its last halfword
      {0x20000000, ""},                                                 // RAM holds no function
  };
  for (const auto& c : cases) EXPECT_EQ(image->describe(c.address), c.expected) << c.address;
  EXPECT_EQ(image->describe(start + reset->size).rfind("ResetISR", 0), std::string::npos);
}

// Fault reports name C++ functions as written in C++.
TEST_F(ElfImageTest, DescribesCppFunctionsDemangled) {
  const auto stop = image->symbol("_Z11StopCommandv");
  ASSERT_TRUE(stop);
  const std::uint64_t start = stop->value & ~std::uint64_t{1};
  EXPECT_EQ(image->describe(start), "StopCommand()");
  EXPECT_EQ(image->describe(start + 2), "StopCommand()+0x2");
}

TEST_F(ElfImageTest, FindsSymbolsByStoredOrDemangledName) {
  const auto stored = image->symbol("_Z11StopCommandv");
  const auto demangled = image->symbol("StopCommand()");
  ASSERT_TRUE(stored);
  ASSERT_TRUE(demangled);
  EXPECT_EQ(stored->value, demangled->value);
  EXPECT_EQ(stored->demangled, "StopCommand()");
  EXPECT_TRUE(stored->defined);
  EXPECT_EQ(stored->section, ".text");
  EXPECT_FALSE(image->symbol("StopCommand"));
}

TEST_F(ElfImageTest, DataImageReadsAlikeByRunAndLoadAddress) {
  const auto data = image->section(".data");
  ASSERT_TRUE(data);
  ASSERT_GT(data->size, 0u);
  const auto load = image->loadAddress(*data);
  ASSERT_TRUE(load);
  EXPECT_NE(*load, data->addr);
  const auto atRun = image->read(Space::kVirtual, data->addr, data->size);
  const auto atLoad = image->read(Space::kPhysical, *load, data->size);
  ASSERT_TRUE(atRun);
  ASSERT_TRUE(atLoad);
  EXPECT_EQ(*atRun, *atLoad);
  EXPECT_EQ(image->readWord(Space::kVirtual, data->addr), image->readWord(Space::kPhysical, *load));
  // Zero-filled RAM has no bytes in the file.
  const auto bss = image->section(".bss");
  ASSERT_TRUE(bss);
  EXPECT_FALSE(image->read(Space::kVirtual, bss->addr, 1));
}

// The chip's side of the check, as the virtual board states it.
const Target kChip{"TM4C123GH6PM", EM_ARM, ELFCLASS32, {{"flash", 0, 256 * 1024}}};

std::string firmware() {
  std::ifstream in(std::filesystem::path(HUECTL_FIRMWARE_DIR) / "huectl_plus.elf",
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Writes bytes to a file of its own, optionally padded with a hole to `size`.
std::string fixture(const std::string& name, const std::string& bytes, std::uint64_t size = 0) {
  // The process id keeps two runs of the test (two build folders) apart.
  const std::string path =
      testing::TempDir() + "elf_image_test_" + std::to_string(getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  if (size > bytes.size()) std::filesystem::resize_file(path, size);
  return path;
}

template <typename Header>
Header& at(std::string& bytes, std::uint64_t offset) {
  return *reinterpret_cast<Header*>(bytes.data() + offset);
}

std::string loadError(const std::string& path, const Target* target = &kChip) {
  try {
    if (target != nullptr) {
      ElfImage image(path, *target);
    } else {
      ElfImage image(path);
    }
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(loaded)";
}

// Peak resident memory in kB since the last reset().
struct PeakRss {
  PeakRss() { reset(); }
  static void reset() { std::ofstream("/proc/self/clear_refs") << "5"; }
  static long kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }
  long start = kb();
  long grown() const { return kb() - start; }
};

// Files that are not an image for the chip: each message says what the file
// is and what was expected, without the path (the caller names the file).
TEST(ElfImageFiles, RefusalsSayWhatTheFileIs) {
  const std::string elf = firmware();
  ASSERT_GT(elf.size(), 0xe900u) << "build the firmware images first";
  std::string x86(sizeof(Elf64_Ehdr), '\0');  // the header of a 64-bit PC program
  auto& e64 = at<Elf64_Ehdr>(x86, 0);
  std::memcpy(e64.e_ident, ELFMAG, SELFMAG);
  e64.e_ident[EI_CLASS] = ELFCLASS64;
  e64.e_ident[EI_DATA] = ELFDATA2LSB;
  e64.e_ident[EI_VERSION] = EV_CURRENT;
  e64.e_type = ET_DYN;
  e64.e_machine = EM_X86_64;
  e64.e_version = EV_CURRENT;
  e64.e_ehsize = sizeof(Elf64_Ehdr);
  std::string object = elf;
  at<Elf32_Ehdr>(object, 0).e_type = ET_REL;
  const std::string expected = "; expected a 32-bit ARM executable for the TM4C123GH6PM";
  Elf32_Ehdr ehdr;
  std::memcpy(&ehdr, elf.data(), sizeof ehdr);
  const size_t shdrs_cut = ehdr.e_shoff + 4 * sizeof(Elf32_Shdr);  // four of them in the file
  Elf32_Phdr load;
  std::memcpy(&load, elf.data() + ehdr.e_phoff, sizeof load);
  const struct {
    std::string name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"text", "this is no ELF file at all", "not an ELF file" + expected},
      {"empty", "", "the file is empty" + expected},
      {"x86", x86,
       "a 64-bit x86-64 ELF shared object or position-independent executable" + expected},
      {"object", object, "a 32-bit ARM ELF relocatable object (not linked)" + expected},
      {"cut_in_ehdr", elf.substr(0, 30),
       "truncated: the file ends inside the ELF header (30 of 52 bytes)"},
      {"cut_in_phdrs", elf.substr(0, 60),
       "truncated: the file ends inside the program headers (4 at offset 52, file of 60 bytes)"},
      {"cut_in_segment", elf.substr(0, load.p_offset + 16),
       "truncated: the file ends inside the data of segment 0 (load address 0x00000000, " +
           std::to_string(load.p_filesz) + " bytes in the file)"},
      // Where the section headers lie depends on the build (the debug
      // information names its folders): read it from the ELF header.
      {"cut_in_shdrs", elf.substr(0, shdrs_cut),
       "truncated: the file ends inside the section headers (" + std::to_string(ehdr.e_shnum) +
           " at offset " + std::to_string(ehdr.e_shoff) + ", file of " + std::to_string(shdrs_cut) +
           " bytes)"},
  };
  for (const auto& c : cases) {
    const std::string path = fixture(c.name, c.bytes);
    const std::string error = loadError(path);
    EXPECT_EQ(error, c.message) << c.name;
    EXPECT_EQ(error.find(path), std::string::npos) << c.name << ": " << error;
    std::filesystem::remove(path);
  }
  EXPECT_EQ(loadError("/nonexistent/image.elf"), "cannot open the file: No such file or directory");
  EXPECT_EQ(loadError(testing::TempDir()), "not a regular file");
  // The firmware itself passes the check.
  EXPECT_EQ(loadError(std::string(HUECTL_FIRMWARE_DIR) + "/huectl_plus.elf"), "(loaded)");
}

// A segment too big for flash is refused from its header: its 300 MB are
// never read.
TEST(ElfImageFiles, OversizedSegmentIsRefusedUnread) {
  std::string elf = firmware();
  ASSERT_FALSE(elf.empty());
  const auto ehdr = at<Elf32_Ehdr>(elf, 0);
  auto& load = at<Elf32_Phdr>(elf, ehdr.e_phoff);
  ASSERT_EQ(load.p_type, PT_LOAD);
  load.p_filesz = load.p_memsz = 300'000'000;
  const std::string path = fixture("huge_segment", elf, load.p_offset + load.p_filesz);
  PeakRss rss;
  EXPECT_EQ(loadError(path),
            "segment 0 (load address 0x00000000, 300000000 bytes in the file) does not fit the "
            "TM4C123GH6PM's 256 KiB of flash at 0x00000000");
  EXPECT_LT(rss.grown(), 16 * 1024) << "kB of peak RSS";
  std::filesystem::remove(path);
}

// Symbols are looked up in the mapped file: an image with 18 million of them
// opens without reading them, and a lookup costs no more than the table's pages.
TEST(ElfImageFiles, HugeSymbolTableIsReadInPlace) {
  std::string elf = firmware();
  ASSERT_FALSE(elf.empty());
  const auto ehdr = at<Elf32_Ehdr>(elf, 0);
  const std::uint64_t entries = 18'000'000;
  const std::uint64_t tableBytes = entries * sizeof(Elf32_Sym);
  for (unsigned i = 0; i < ehdr.e_shnum; ++i) {
    auto& shdr = at<Elf32_Shdr>(elf, ehdr.e_shoff + i * ehdr.e_shentsize);
    if (shdr.sh_type != SHT_SYMTAB) continue;
    // The real entries first, then millions of empty ones in a hole at the end.
    const std::string real = elf.substr(shdr.sh_offset, shdr.sh_size);
    shdr.sh_offset = static_cast<Elf32_Off>(elf.size());
    shdr.sh_size = static_cast<Elf32_Word>(tableBytes);
    elf += real;
  }
  const std::string path = fixture("huge_symtab", elf, elf.size() + tableBytes);
  PeakRss rss;
  std::optional<ElfImage> image;
  ASSERT_NO_THROW(image.emplace(path, kChip));
  EXPECT_LT(rss.grown(), 16 * 1024) << "kB of peak RSS to open";
  const auto color = image->symbol("Color");
  ASSERT_TRUE(color);
  EXPECT_EQ(color->section, ".bss");
  EXPECT_FALSE(image->symbol("NoSuchSymbol"));
  EXPECT_LT(rss.grown(), static_cast<long>(tableBytes / 1024) + 32 * 1024)
      << "kB of peak RSS to look up";
  image.reset();
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace huectl::elf
