// A read-only view of an ELF executable: its sections, symbols and the bytes
// of its loadable segments, addressed the way the target sees them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace huectl::image {

struct Section {
  std::string name;
  std::uint32_t type = 0;   // SHT_*
  std::uint64_t flags = 0;  // SHF_*
  std::uint64_t addr = 0;
  std::uint64_t size = 0;
  std::uint64_t align = 0;
};

struct Symbol {
  std::string name;       // as stored, possibly mangled
  std::string demangled;  // equal to name when it is not a C++ name
  std::uint64_t value = 0;
  std::uint64_t size = 0;
  unsigned type = 0;  // STT_*
  std::string section;
};

struct Segment {  // a PT_LOAD program header and its file contents
  std::uint64_t vaddr = 0;
  std::uint64_t paddr = 0;
  std::uint64_t memsz = 0;
  std::vector<std::uint8_t> bytes;  // the file part, p_filesz bytes
};

// Virtual addresses are where the program runs; physical addresses are where
// the loader puts the bytes (for firmware: the flash contents).
enum class Space { kVirtual, kPhysical };

class ElfImage {
 public:
  // Reads the whole file up front; throws std::runtime_error when it is not a
  // little-endian ELF file.
  explicit ElfImage(const std::filesystem::path& path);

  unsigned machine() const { return machine_; }
  unsigned elfClass() const { return class_; }
  std::uint64_t entry() const { return entry_; }

  const std::vector<Section>& sections() const { return sections_; }
  const std::vector<Symbol>& symbols() const { return symbols_; }
  const std::vector<Segment>& loadSegments() const { return segments_; }

  std::optional<Section> section(std::string_view name) const;
  // Matches the stored name or the demangled one ("StopCommand()").
  std::optional<Symbol> symbol(std::string_view name) const;
  // Where the loader places an allocated section (its LMA).
  std::optional<std::uint64_t> loadAddress(const Section& section) const;

  // Bytes that the file supplies at [addr, addr + count); empty when any of
  // them lies outside the file part of every PT_LOAD segment.
  std::optional<std::vector<std::uint8_t>> read(Space space, std::uint64_t addr,
                                                std::size_t count) const;
  std::optional<std::uint32_t> readWord(Space space, std::uint64_t addr) const;

 private:
  unsigned machine_ = 0;
  unsigned class_ = 0;
  std::uint64_t entry_ = 0;
  std::vector<Section> sections_;
  std::vector<Symbol> symbols_;
  std::vector<Segment> segments_;
};

}  // namespace huectl::image
