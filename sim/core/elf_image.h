// An ELF firmware image as a flash programmer sees it: the PT_LOAD segments
// placed at their physical (load) addresses, and the symbol table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace huectl::sim {

struct Segment {
  uint32_t load_address = 0;     // physical address (LMA): where the bytes are flashed
  uint32_t virtual_address = 0;  // where the program expects them at run time
  uint32_t mem_size = 0;
  std::vector<uint8_t> bytes;  // the file image (p_filesz bytes)
};

struct Symbol {
  std::string name;
  uint32_t value = 0;
  uint32_t size = 0;
  bool function = false;
  bool object = false;
};

class ElfImage {
 public:
  // Reads an ARM 32-bit little-endian executable. Returns nullopt with *error set.
  static std::optional<ElfImage> read(const std::string& path, std::string* error);

  const std::vector<Segment>& segments() const { return segments_; }
  uint32_t entry() const { return entry_; }
  std::optional<Symbol> symbol(const std::string& name) const;
  // "main+0x1a" for an address inside a function, "" when no function holds it.
  std::string describe(uint32_t address) const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  uint32_t entry_ = 0;
  std::vector<Segment> segments_;
  std::map<std::string, Symbol> symbols_;
  std::vector<Symbol> functions_;  // sorted by address (Thumb bit cleared)
};

}  // namespace huectl::sim
