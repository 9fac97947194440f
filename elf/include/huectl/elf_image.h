// A read-only view of a little-endian ELF file: its sections, symbols and the
// bytes of its loadable segments, addressed the way the target sees them.
// Used by the virtual board to flash an image and by the image checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace huectl::elf {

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
  unsigned type = 0;     // STT_*
  unsigned binding = 0;  // STB_*
  bool defined = false;  // false for a reference to a symbol from elsewhere
  std::string section;   // empty when undefined or absolute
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
  // Reads the whole file up front; throws std::runtime_error, with a message
  // that starts with the path, when it cannot or is not a little-endian ELF file.
  explicit ElfImage(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  unsigned machine() const { return machine_; }  // EM_*
  unsigned elfClass() const { return class_; }   // ELFCLASS*
  unsigned type() const { return type_; }        // ET_*
  std::uint64_t entry() const { return entry_; }

  const std::vector<Section>& sections() const { return sections_; }
  const std::vector<Symbol>& symbols() const { return symbols_; }
  const std::vector<Segment>& loadSegments() const { return segments_; }

  std::optional<Section> section(std::string_view name) const;
  // Matches the stored name or the demangled one ("StopCommand()"). A global
  // definition wins over a local one, any definition over a reference.
  std::optional<Symbol> symbol(std::string_view name) const;
  // Where the loader places an allocated section (its LMA).
  std::optional<std::uint64_t> loadAddress(const Section& section) const;
  // "main+0x1a" for an address inside a function, "" when no function holds
  // it. Thumb addresses may carry bit 0.
  std::string describe(std::uint64_t address) const;

  // Bytes that the file supplies at [addr, addr + count); empty when any of
  // them lies outside the file part of every PT_LOAD segment.
  std::optional<std::vector<std::uint8_t>> read(Space space, std::uint64_t addr,
                                                std::size_t count) const;
  std::optional<std::uint32_t> readWord(Space space, std::uint64_t addr) const;

 private:
  std::filesystem::path path_;
  unsigned machine_ = 0;
  unsigned class_ = 0;
  unsigned type_ = 0;
  std::uint64_t entry_ = 0;
  std::vector<Section> sections_;
  std::vector<Symbol> symbols_;
  std::vector<Segment> segments_;
  std::vector<std::size_t> functions_;  // defined functions in symbols_, by address
};

}  // namespace huectl::elf
