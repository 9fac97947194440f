// A read-only view of a little-endian ELF file: its sections, symbols and the
// bytes of its loadable segments, addressed the way the target sees them.
// Used by the virtual board to flash an image and by the image checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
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

// What an image must be to run on one chip. The headers are checked against it
// before any segment's bytes are read, so an image that cannot fit costs no
// memory.
struct Target {
  struct Region {
    std::string name;  // "flash"
    std::uint64_t base = 0;
    std::uint64_t size = 0;
  };
  std::string chip;          // "TM4C123GH6PM", for messages
  unsigned machine = 0;      // EM_*
  unsigned elf_class = 0;    // ELFCLASS*
  std::vector<Region> load;  // where the file part of a PT_LOAD segment may be placed
};

// Virtual addresses are where the program runs; physical addresses are where
// the loader puts the bytes (for firmware: the flash contents).
enum class Space { kVirtual, kPhysical };

// "C++ name" for a mangled one, the name itself otherwise.
std::string demangle(const std::string& name);

class ElfImage {
 public:
  // Reads the headers and the segments' bytes; symbols are read when asked
  // for. Throws std::runtime_error when the file cannot be read or is not a
  // little-endian ELF file; with a target, also when the image is not an
  // executable for it or a segment does not fit its memory. The message says
  // why (not which file: the caller names it).
  explicit ElfImage(const std::filesystem::path& path);
  ElfImage(const std::filesystem::path& path, const Target& target);

  const std::filesystem::path& path() const { return path_; }
  unsigned machine() const { return machine_; }  // EM_*
  unsigned elfClass() const { return class_; }   // ELFCLASS*
  unsigned type() const { return type_; }        // ET_*
  std::uint64_t entry() const { return entry_; }

  const std::vector<Section>& sections() const { return sections_; }
  const std::vector<Segment>& loadSegments() const { return segments_; }

  std::optional<Section> section(std::string_view name) const;
  // Matches the stored name or the demangled one ("StopCommand()"). A global
  // definition wins over a local one, any definition over a reference.
  std::optional<Symbol> symbol(std::string_view name) const;
  // Where the loader places an allocated section (its LMA).
  std::optional<std::uint64_t> loadAddress(const Section& section) const;
  // "main+0x1a" for an address inside a function, "" when no function holds
  // it; C++ names demangled ("StopCommand()+0x4"). Thumb addresses may carry
  // bit 0.
  std::string describe(std::uint64_t address) const;

  // Bytes that the file supplies at [addr, addr + count); empty when any of
  // them lies outside the file part of every PT_LOAD segment.
  std::optional<std::vector<std::uint8_t>> read(Space space, std::uint64_t addr,
                                                std::size_t count) const;
  std::optional<std::uint32_t> readWord(Space space, std::uint64_t addr) const;

 private:
  struct File;  // the open file, mapped; its symbol tables are read on demand

  void open(const Target* target);
  template <typename Visit>
  void forEachSymbol(Visit&& visit) const;

  std::filesystem::path path_;
  unsigned machine_ = 0;
  unsigned class_ = 0;
  unsigned type_ = 0;
  std::uint64_t entry_ = 0;
  std::vector<Section> sections_;
  std::vector<Segment> segments_;
  std::shared_ptr<const File> file_;
};

}  // namespace huectl::elf
