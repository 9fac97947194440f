#include "huectl/elf_image.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace huectl::elf {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
  return text;
}

std::string bytes(std::uint64_t size) {
  if (size >= 1024 && size % 1024 == 0) return std::to_string(size / 1024) + " KiB";
  return std::to_string(size) + " bytes";
}

std::string machineName(unsigned machine) {
  switch (machine) {
    case EM_386: return "x86";
    case EM_X86_64: return "x86-64";
    case EM_ARM: return "ARM";
    case EM_AARCH64: return "AArch64";
    case EM_RISCV: return "RISC-V";
    case EM_MIPS: return "MIPS";
    case EM_PPC: return "PowerPC";
    case EM_PPC64: return "PowerPC 64";
    case EM_S390: return "S/390";
    case EM_SPARCV9: return "SPARC V9";
    case EM_AVR: return "AVR";
    case EM_MSP430: return "MSP430";
    case EM_XTENSA: return "Xtensa";
    default: return "machine " + std::to_string(machine);
  }
}

std::string typeName(unsigned type) {
  switch (type) {
    case ET_REL: return "relocatable object (not linked)";
    case ET_EXEC: return "executable";
    case ET_DYN: return "shared object or position-independent executable";
    case ET_CORE: return "core dump";
    default: return "file of type " + std::to_string(type);
  }
}

std::string className(unsigned elfClass) {
  return elfClass == ELFCLASS32 ? "32-bit" : elfClass == ELFCLASS64 ? "64-bit" : "unknown-class";
}

// How strongly a symbol claims its name: a global definition first, then any
// other definition, then a reference.
int rank(const GElf_Sym& s) {
  return (s.st_shndx != SHN_UNDEF ? 2 : 0) + (GELF_ST_BIND(s.st_info) == STB_GLOBAL ? 1 : 0);
}

std::uint64_t thumbCleared(std::uint64_t address) { return address & ~std::uint64_t{1}; }

bool isFunction(const GElf_Sym& s) {
  return GELF_ST_TYPE(s.st_info) == STT_FUNC && s.st_shndx != SHN_UNDEF;
}

// Only a name made of identifier characters can be a stored name; anything
// else ("StopCommand()", "ns::f") can only match a demangled one.
bool plainName(std::string_view name) {
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '$';
  });
}

}  // namespace

std::string demangle(const std::string& name) {
  if (name.rfind("_Z", 0) != 0) return name;
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : name;
}

// The file stays open and mapped for the symbol tables: a symbol is looked up
// in place, so a table of millions of entries costs no more than its pages.
struct ElfImage::File {
  struct Table {
    Elf_Data* symbols = nullptr;
    std::size_t count = 0;
    const char* strings = nullptr;
    std::size_t strings_size = 0;
  };
  int fd = -1;
  Elf* elf = nullptr;
  std::vector<Table> tables;

  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (elf != nullptr) elf_end(elf);
    if (fd >= 0) ::close(fd);
  }

  // Empty when the name lies outside the string table.
  std::string_view name(const Table& t, std::size_t offset) const {
    if (t.strings == nullptr || offset >= t.strings_size) return {};
    const char* start = t.strings + offset;
    const void* end = std::memchr(start, '\0', t.strings_size - offset);
    return end == nullptr ? std::string_view{}
                          : std::string_view(start, static_cast<const char*>(end) - start);
  }
};

template <typename Visit>
void ElfImage::forEachSymbol(Visit&& visit) const {
  for (const File::Table& t : file_->tables) {
    for (std::size_t i = 1; i < t.count; ++i) {
      GElf_Sym sym;
      if (gelf_getsym(t.symbols, static_cast<int>(i), &sym) == nullptr) continue;
      const std::string_view name = file_->name(t, sym.st_name);
      // ARM mapping symbols ($a, $t, $d) mark where code or data starts; they name nothing.
      if (name.empty() || name.front() == '$') continue;
      visit(sym, name);
    }
  }
}

ElfImage::ElfImage(const std::filesystem::path& path) : path_(path) { open(nullptr); }

ElfImage::ElfImage(const std::filesystem::path& path, const Target& target) : path_(path) {
  open(&target);
}

void ElfImage::open(const Target* target) {
  const std::string expected = target == nullptr ? std::string()
                                                 : "; expected a " + className(target->elf_class) +
                                                       " " + machineName(target->machine) +
                                                       " executable for the " + target->chip;
  if (elf_version(EV_CURRENT) == EV_NONE) fail("libelf is unusable");
  auto file = std::make_shared<File>();
  file->fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (file->fd < 0) fail(std::string("cannot open the file: ") + std::strerror(errno));
  struct stat st {};
  if (::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) fail("not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0) fail("the file is empty" + expected);
  file->elf = elf_begin(file->fd, ELF_C_READ_MMAP, nullptr);
  Elf* elf = file->elf;
  // libelf takes a file cut inside its ELF header for no ELF file at all.
  unsigned char ident[EI_NIDENT] = {};
  const ssize_t got = ::pread(file->fd, ident, sizeof ident, 0);
  const bool magic = got >= SELFMAG && std::memcmp(ident, ELFMAG, SELFMAG) == 0;
  class_ = got > EI_CLASS ? ident[EI_CLASS] : 0;
  const std::uint64_t ehdrSize = class_ == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  if (magic && size < ehdrSize) {
    fail("truncated: the file ends inside the ELF header (" + std::to_string(size) + " of " +
         std::to_string(ehdrSize) + " bytes)");
  }
  if (elf == nullptr || elf_kind(elf) != ELF_K_ELF) fail("not an ELF file" + expected);
  GElf_Ehdr ehdr;
  if (gelf_getehdr(elf, &ehdr) == nullptr) {
    fail(std::string("unreadable ELF header: ") + elf_errmsg(-1));
  }
  machine_ = ehdr.e_machine;
  type_ = ehdr.e_type;
  entry_ = ehdr.e_entry;
  const bool little = ehdr.e_ident[EI_DATA] == ELFDATA2LSB;
  if (target != nullptr &&
      (class_ != target->elf_class || machine_ != target->machine || type_ != ET_EXEC || !little)) {
    fail("a " + className(class_) + (little ? "" : " big-endian") + " " + machineName(machine_) +
         " ELF " + typeName(type_) + expected);
  }
  if (!little) fail("not a little-endian image");

  // Every header table must lie inside the file before libelf is asked for it.
  auto within = [size](std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
  };
  // The counts come from the ELF header itself (libelf shortens them to what
  // the file holds); counts too large for it sit in the first section header.
  auto cut = [size](const std::string& what, std::uint64_t count, std::uint64_t offset) {
    fail("truncated: the file ends inside the " + what + " (" + std::to_string(count) +
         " at offset " + std::to_string(offset) + ", file of " + std::to_string(size) + " bytes)");
  };
  const bool extended = ehdr.e_shoff != 0 && ehdr.e_shnum == 0;
  if (extended && !within(ehdr.e_shoff, ehdr.e_shentsize)) cut("section headers", 1, ehdr.e_shoff);
  std::size_t phnum = ehdr.e_phnum;
  std::size_t shnum = ehdr.e_shnum;
  if ((phnum == PN_XNUM && elf_getphdrnum(elf, &phnum) != 0) ||
      (extended && elf_getshdrnum(elf, &shnum) != 0)) {
    fail(std::string("unreadable ELF header: ") + elf_errmsg(-1));
  }
  if (!within(ehdr.e_phoff, phnum * ehdr.e_phentsize)) {
    cut("program headers", phnum, ehdr.e_phoff);
  }

  // The segments: every size is checked against the file and the target's
  // memory before a byte is read.
  std::vector<GElf_Phdr> loads;
  for (std::size_t i = 0; i < phnum; ++i) {
    GElf_Phdr phdr;
    if (gelf_getphdr(elf, static_cast<int>(i), &phdr) == nullptr) {
      fail("unreadable program header " + std::to_string(i) + ": " + elf_errmsg(-1));
    }
    if (phdr.p_type != PT_LOAD) continue;
    const std::string what = "segment " + std::to_string(i) + " (load address " +
                             hex(phdr.p_paddr) + ", " + std::to_string(phdr.p_filesz) +
                             " bytes in the file)";
    if (!within(phdr.p_offset, phdr.p_filesz)) {
      fail("truncated: the file ends inside the data of " + what);
    }
    if (target != nullptr && phdr.p_filesz > 0) {
      const bool fits = std::ranges::any_of(target->load, [&](const Target::Region& r) {
        return phdr.p_paddr >= r.base && phdr.p_paddr - r.base <= r.size &&
               phdr.p_filesz <= r.size - (phdr.p_paddr - r.base);
      });
      if (!fits) {
        std::string memory;
        for (const Target::Region& r : target->load) {
          memory +=
              (memory.empty() ? "" : ", ") + bytes(r.size) + " of " + r.name + " at " + hex(r.base);
        }
        fail(what + " does not fit the " + target->chip + "'s " + memory);
      }
    }
    loads.push_back(phdr);
  }
  if (!within(ehdr.e_shoff, shnum * ehdr.e_shentsize)) cut("section headers", shnum, ehdr.e_shoff);
  for (const GElf_Phdr& phdr : loads) {
    Segment segment{phdr.p_vaddr, phdr.p_paddr, phdr.p_memsz, {}};
    if (phdr.p_filesz > 0) {
      Elf_Data* raw =
          elf_getdata_rawchunk(elf, static_cast<int64_t>(phdr.p_offset), phdr.p_filesz, ELF_T_BYTE);
      if (raw == nullptr) fail(std::string("unreadable segment: ") + elf_errmsg(-1));
      const auto* data = static_cast<const std::uint8_t*>(raw->d_buf);
      segment.bytes.assign(data, data + raw->d_size);
    }
    segments_.push_back(std::move(segment));
  }

  std::size_t shstrndx = 0;
  if (shnum > 0 && elf_getshdrstrndx(elf, &shstrndx) != 0) {
    fail(std::string("unreadable section names: ") + elf_errmsg(-1));
  }
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr) {
      fail(std::string("unreadable section header: ") + elf_errmsg(-1));
    }
    const char* name = elf_strptr(elf, shstrndx, shdr.sh_name);
    sections_.push_back({name ? name : "", shdr.sh_type, shdr.sh_flags, shdr.sh_addr, shdr.sh_size,
                         shdr.sh_addralign});
    if (shdr.sh_type != SHT_SYMTAB) continue;
    const std::string label = "section " + sections_.back().name;
    if (!within(shdr.sh_offset, shdr.sh_size)) {
      fail("truncated: the file ends inside the data of " + label);
    }
    File::Table table;
    table.symbols = elf_getdata(scn, nullptr);
    if (table.symbols == nullptr) fail(std::string("unreadable symbol table: ") + elf_errmsg(-1));
    table.count = shdr.sh_entsize ? shdr.sh_size / shdr.sh_entsize : 0;
    Elf_Scn* strings = elf_getscn(elf, shdr.sh_link);
    GElf_Shdr strhdr;
    if (strings != nullptr && gelf_getshdr(strings, &strhdr) != nullptr &&
        within(strhdr.sh_offset, strhdr.sh_size)) {
      if (Elf_Data* d = elf_getdata(strings, nullptr); d != nullptr) {
        table.strings = static_cast<const char*>(d->d_buf);
        table.strings_size = d->d_size;
      }
    }
    file->tables.push_back(table);
  }
  file_ = std::move(file);
}

std::optional<Section> ElfImage::section(std::string_view name) const {
  auto it = std::ranges::find(sections_, name, &Section::name);
  if (it == sections_.end()) return std::nullopt;
  return *it;
}

std::optional<Symbol> ElfImage::symbol(std::string_view name) const {
  const bool plain = plainName(name);
  std::optional<GElf_Sym> best;
  std::string bestName;
  forEachSymbol([&](const GElf_Sym& sym, std::string_view stored) {
    if (best && rank(sym) <= rank(*best)) return;
    const bool match = stored == name || (!plain && stored.starts_with("_Z") &&
                                          demangle(std::string(stored)) == name);
    if (!match) return;
    best = sym;
    bestName = stored;
  });
  if (!best) return std::nullopt;
  Symbol s{bestName,
           demangle(bestName),
           best->st_value,
           best->st_size,
           static_cast<unsigned>(GELF_ST_TYPE(best->st_info)),
           static_cast<unsigned>(GELF_ST_BIND(best->st_info)),
           best->st_shndx != SHN_UNDEF,
           {}};
  // Section indices count the null section 0, which sections_ leaves out.
  if (best->st_shndx != SHN_UNDEF && best->st_shndx < SHN_LORESERVE &&
      best->st_shndx <= sections_.size()) {
    s.section = sections_[best->st_shndx - 1].name;
  }
  return s;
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
  // The function that starts last at or below the address; of several that
  // start there, the last in the table.
  std::optional<GElf_Sym> fn;
  std::string name;
  forEachSymbol([&](const GElf_Sym& sym, std::string_view stored) {
    if (!isFunction(sym)) return;
    const std::uint64_t start = thumbCleared(sym.st_value);
    if (start > address || (fn && start < thumbCleared(fn->st_value))) return;
    fn = sym;
    name = stored;
  });
  if (!fn) return "";
  const std::uint64_t start = thumbCleared(fn->st_value);
  // A function of unknown size still holds its first instruction.
  if (address - start >= std::max<std::uint64_t>(fn->st_size, 2)) return "";
  name = demangle(name);
  if (address == start) return name;
  char offset[32];
  std::snprintf(offset, sizeof offset, "+0x%llx", static_cast<unsigned long long>(address - start));
  return name + offset;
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
