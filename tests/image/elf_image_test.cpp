// The ELF reader itself, on the linked firmware images: what a program
// address is called, names as written in C++, the two address spaces of the
// data image, and the files it refuses.
#include "huectl/elf_image.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

TEST(ElfImageFiles, RefusesWhatIsNoElfFile) {
  EXPECT_THROW(ElfImage("/nonexistent/image.elf"), std::runtime_error);
  const std::string path = testing::TempDir() + "elf_image_test_not_elf.bin";
  std::ofstream(path, std::ios::binary) << "this is no ELF file at all";
  try {
    ElfImage image(path);
    ADD_FAILURE() << "read a text file as ELF";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(path + ": not an ELF file"), std::string::npos)
        << e.what();
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace huectl::elf
