#include "core/elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace huectl::sim {

namespace {

struct ElfHandle {
  int fd = -1;
  Elf* elf = nullptr;
  ~ElfHandle() {
    if (elf != nullptr) elf_end(elf);
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::optional<ElfImage> ElfImage::read(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<ElfImage> {
    if (error != nullptr) *error = path + ": " + why;
    return std::nullopt;
  };
  if (elf_version(EV_CURRENT) == EV_NONE) return fail("libelf is unusable");
  ElfHandle h;
  h.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (h.fd < 0) return fail("cannot open the file");
  h.elf = elf_begin(h.fd, ELF_C_READ, nullptr);
  if (h.elf == nullptr || elf_kind(h.elf) != ELF_K_ELF) return fail("not an ELF file");

  GElf_Ehdr eh;
  if (gelf_getehdr(h.elf, &eh) == nullptr) return fail("unreadable ELF header");
  if (eh.e_ident[EI_CLASS] != ELFCLASS32) return fail("not a 32-bit ELF image");
  if (eh.e_ident[EI_DATA] != ELFDATA2LSB) return fail("not a little-endian image");
  if (eh.e_machine != EM_ARM) return fail("not an ARM image");
  if (eh.e_type != ET_EXEC) return fail("not an executable (linked) image");

  ElfImage img;
  img.path_ = path;
  img.entry_ = static_cast<uint32_t>(eh.e_entry);

  size_t phnum = 0;
  if (elf_getphdrnum(h.elf, &phnum) != 0) return fail("unreadable program headers");
  for (size_t i = 0; i < phnum; ++i) {
    GElf_Phdr ph;
    if (gelf_getphdr(h.elf, static_cast<int>(i), &ph) == nullptr)
      return fail("unreadable program header");
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    Segment seg;
    seg.load_address = static_cast<uint32_t>(ph.p_paddr);
    seg.virtual_address = static_cast<uint32_t>(ph.p_vaddr);
    seg.mem_size = static_cast<uint32_t>(ph.p_memsz);
    size_t file_size = 0;
    char* raw = elf_rawfile(h.elf, &file_size);
    if (raw == nullptr || ph.p_offset + ph.p_filesz > file_size)
      return fail("segment lies outside the file");
    seg.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
    img.segments_.push_back(std::move(seg));
  }
  if (img.segments_.empty()) return fail("no loadable segment");

  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(h.elf, scn)) != nullptr) {
    GElf_Shdr sh;
    if (gelf_getshdr(scn, &sh) == nullptr || sh.sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (data == nullptr || sh.sh_entsize == 0) continue;
    const size_t count = sh.sh_size / sh.sh_entsize;
    for (size_t i = 0; i < count; ++i) {
      GElf_Sym sym;
      if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) continue;
      const int type = GELF_ST_TYPE(sym.st_info);
      if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) continue;
      if (sym.st_shndx == SHN_UNDEF) continue;
      const char* name = elf_strptr(h.elf, sh.sh_link, sym.st_name);
      if (name == nullptr || name[0] == '\0' || name[0] == '$') continue;
      Symbol s;
      s.name = name;
      s.value = static_cast<uint32_t>(sym.st_value);
      s.size = static_cast<uint32_t>(sym.st_size);
      s.function = type == STT_FUNC;
      s.object = type == STT_OBJECT;
      // A global definition wins over a local one of the same name.
      auto it = img.symbols_.find(s.name);
      if (it == img.symbols_.end() || GELF_ST_BIND(sym.st_info) == STB_GLOBAL)
        img.symbols_[s.name] = s;
      if (s.function) {
        Symbol f = s;
        f.value &= ~1u;
        img.functions_.push_back(f);
      }
    }
  }
  std::sort(img.functions_.begin(), img.functions_.end(),
            [](const Symbol& a, const Symbol& b) { return a.value < b.value; });
  return img;
}

std::optional<Symbol> ElfImage::symbol(const std::string& name) const {
  auto it = symbols_.find(name);
  if (it == symbols_.end()) return std::nullopt;
  return it->second;
}

std::string ElfImage::describe(uint32_t address) const {
  address &= ~1u;
  auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                             [](uint32_t a, const Symbol& s) { return a < s.value; });
  if (it == functions_.begin()) return "";
  --it;
  const uint32_t end = it->value + std::max<uint32_t>(it->size, 2);
  if (address >= end) return "";
  const uint32_t off = address - it->value;
  if (off == 0) return it->name;
  char buf[32];
  std::snprintf(buf, sizeof buf, "+0x%x", off);
  return it->name + buf;
}

}  // namespace huectl::sim
