#include "huectl/elf_image.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace huectl::elf {
namespace {

// The message names the file, and what libelf said when it said anything.
[[noreturn]] void fail(const std::filesystem::path& path, const std::string& what) {
  std::string message = path.string() + ": " + what;
  if (const int error = elf_errno(); error != 0) message += std::string(": ") + elf_errmsg(error);
  throw std::runtime_error(message);
}

std::string demangle(const std::string& name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : name;
}

struct File {
  int fd;
  ~File() {
    if (fd >= 0) ::close(fd);
  }
};

// How strongly a symbol claims its name: a global definition first, then any
// other definition, then a reference.
int rank(const Symbol& s) { return (s.defined ? 2 : 0) + (s.binding == STB_GLOBAL ? 1 : 0); }

std::uint64_t thumbCleared(std::uint64_t address) { return address & ~std::uint64_t{1}; }

}  // namespace

ElfImage::ElfImage(const std::filesystem::path& path) : path_(path) {
  if (elf_version(EV_CURRENT) == EV_NONE) fail(path, "libelf is unusable");
  const File file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) throw std::runtime_error(path.string() + ": cannot open the file");
  std::unique_ptr<Elf, decltype(&elf_end)> elf(elf_begin(file.fd, ELF_C_READ, nullptr), &elf_end);
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) fail(path, "not an ELF file");

  GElf_Ehdr ehdr;
  if (!gelf_getehdr(elf.get(), &ehdr)) fail(path, "unreadable ELF header");
  if (ehdr.e_ident[EI_DATA] != ELFDATA2LSB) fail(path, "not a little-endian image");
  machine_ = ehdr.e_machine;
  class_ = ehdr.e_ident[EI_CLASS];
  type_ = ehdr.e_type;
  entry_ = ehdr.e_entry;

  std::size_t shstrndx = 0;
  if (elf_getshdrstrndx(elf.get(), &shstrndx) != 0) fail(path, "unreadable section names");
  std::vector<std::pair<Elf_Scn*, GElf_Shdr>> symtabs;
  for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn; scn = elf_nextscn(elf.get(), scn)) {
    GElf_Shdr shdr;
    if (!gelf_getshdr(scn, &shdr)) fail(path, "unreadable section header");
    const char* name = elf_strptr(elf.get(), shstrndx, shdr.sh_name);
    sections_.push_back({name ? name : "", shdr.sh_type, shdr.sh_flags, shdr.sh_addr, shdr.sh_size,
                         shdr.sh_addralign});
    if (shdr.sh_type == SHT_SYMTAB) symtabs.emplace_back(scn, shdr);
  }

  for (auto& [scn, shdr] : symtabs) {
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data) fail(path, "unreadable symbol table");
    const std::size_t count = shdr.sh_entsize ? shdr.sh_size / shdr.sh_entsize : 0;
    for (std::size_t i = 1; i < count; ++i) {
      GElf_Sym sym;
      if (!gelf_getsym(data, static_cast<int>(i), &sym)) fail(path, "unreadable symbol");
      const char* name = elf_strptr(elf.get(), shdr.sh_link, sym.st_name);
      // ARM mapping symbols ($a, $t, $d) mark where code or data starts; they name nothing.
      if (!name || !*name || *name == '$') continue;
      std::string inSection;
      // Section indices count the null section 0, which sections_ leaves out.
      if (sym.st_shndx != SHN_UNDEF && sym.st_shndx < SHN_LORESERVE &&
          sym.st_shndx <= sections_.size()) {
        inSection = sections_[sym.st_shndx - 1].name;
      }
      symbols_.push_back({name, demangle(name), sym.st_value, sym.st_size,
                          static_cast<unsigned>(GELF_ST_TYPE(sym.st_info)),
                          static_cast<unsigned>(GELF_ST_BIND(sym.st_info)),
                          sym.st_shndx != SHN_UNDEF, inSection});
    }
  }
  for (std::size_t i = 0; i < symbols_.size(); ++i) {
    if (symbols_[i].type == STT_FUNC && symbols_[i].defined) functions_.push_back(i);
  }
  std::ranges::stable_sort(functions_, {},
                           [&](std::size_t i) { return thumbCleared(symbols_[i].value); });

  std::size_t phnum = 0;
  if (elf_getphdrnum(elf.get(), &phnum) != 0) fail(path, "unreadable program headers");
  for (std::size_t i = 0; i < phnum; ++i) {
    GElf_Phdr phdr;
    if (!gelf_getphdr(elf.get(), static_cast<int>(i), &phdr))
      fail(path, "unreadable program header");
    if (phdr.p_type != PT_LOAD) continue;
    Segment segment{phdr.p_vaddr, phdr.p_paddr, phdr.p_memsz, {}};
    if (phdr.p_filesz > 0) {
      Elf_Data* raw = elf_getdata_rawchunk(elf.get(), static_cast<int64_t>(phdr.p_offset),
                                           phdr.p_filesz, ELF_T_BYTE);
      if (!raw) fail(path, "segment lies outside the file");
      const auto* bytes = static_cast<const std::uint8_t*>(raw->d_buf);
      segment.bytes.assign(bytes, bytes + raw->d_size);
    }
    segments_.push_back(std::move(segment));
  }
}

std::optional<Section> ElfImage::section(std::string_view name) const {
  auto it = std::ranges::find(sections_, name, &Section::name);
  if (it == sections_.end()) return std::nullopt;
  return *it;
}

std::optional<Symbol> ElfImage::symbol(std::string_view name) const {
  const Symbol* best = nullptr;
  for (const Symbol& s : symbols_) {
    if ((s.name == name || s.demangled == name) && (!best || rank(s) > rank(*best))) best = &s;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<std::uint64_t> ElfImage::loadAddress(const Section& section) const {
  if (!(section.flags & SHF_ALLOC)) return std::nullopt;
  for (const Segment& seg : segments_) {
    if (section.addr >= seg.vaddr && section.addr + section.size <= seg.vaddr + seg.memsz) {
      return seg.paddr + (section.addr - seg.vaddr);
    }
  }
  return std::nullopt;
}

std::string ElfImage::describe(std::uint64_t address) const {
  address = thumbCleared(address);
  auto it = std::ranges::upper_bound(
      functions_, address, {}, [&](std::size_t i) { return thumbCleared(symbols_[i].value); });
  if (it == functions_.begin()) return "";
  const Symbol& fn = symbols_[*--it];
  const std::uint64_t start = thumbCleared(fn.value);
  // A function of unknown size still holds its first instruction.
  if (address - start >= std::max<std::uint64_t>(fn.size, 2)) return "";
  if (address == start) return fn.name;
  char offset[32];
  std::snprintf(offset, sizeof offset, "+0x%llx", static_cast<unsigned long long>(address - start));
  return fn.name + offset;
}

std::optional<std::vector<std::uint8_t>> ElfImage::read(Space space, std::uint64_t addr,
                                                        std::size_t count) const {
  std::vector<std::uint8_t> out;
  out.reserve(count);
  while (out.size() < count) {
    const std::uint64_t at = addr + out.size();
    auto seg = std::ranges::find_if(segments_, [&](const Segment& s) {
      const std::uint64_t base = space == Space::kVirtual ? s.vaddr : s.paddr;
      return at >= base && at - base < s.bytes.size();
    });
    if (seg == segments_.end()) return std::nullopt;
    const std::uint64_t offset = at - (space == Space::kVirtual ? seg->vaddr : seg->paddr);
    const std::size_t take = std::min<std::size_t>(count - out.size(), seg->bytes.size() - offset);
    out.insert(out.end(), seg->bytes.begin() + static_cast<std::ptrdiff_t>(offset),
               seg->bytes.begin() + static_cast<std::ptrdiff_t>(offset + take));
  }
  return out;
}

std::optional<std::uint32_t> ElfImage::readWord(Space space, std::uint64_t addr) const {
  auto bytes = read(space, addr, 4);
  if (!bytes) return std::nullopt;
  std::uint32_t word = 0;
  for (int i = 3; i >= 0; --i) word = (word << 8) | (*bytes)[static_cast<std::size_t>(i)];
  return word;
}

}  // namespace huectl::elf
