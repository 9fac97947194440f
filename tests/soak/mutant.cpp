#include "mutant.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstring>

namespace huectl::soak {

namespace {

// Where a symbol's bytes lie: its section and the offset in it.
struct Place {
  Elf_Scn* section = nullptr;
  uint64_t offset = 0;
};

bool findSymbol(Elf* elf, const std::string& name, Place& place) {
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr || shdr.sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    const size_t count = shdr.sh_entsize == 0 ? 0 : shdr.sh_size / shdr.sh_entsize;
    for (size_t i = 0; data != nullptr && i < count; ++i) {
      GElf_Sym sym;
      if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) continue;
      const char* n = elf_strptr(elf, shdr.sh_link, sym.st_name);
      if (n == nullptr || name != n) continue;
      place.section = elf_getscn(elf, sym.st_shndx);
      GElf_Shdr target;
      if (place.section == nullptr || gelf_getshdr(place.section, &target) == nullptr) return false;
      place.offset = sym.st_value - target.sh_addr;
      return target.sh_type == SHT_PROGBITS;
    }
  }
  return false;
}

}  // namespace

std::string writeMutant(const std::filesystem::path& image, const std::filesystem::path& out,
                        const std::string& symbol, uint32_t value) {
  std::error_code ec;
  std::filesystem::copy_file(image, out, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return "cannot copy " + image.string() + ": " + ec.message();
  if (elf_version(EV_CURRENT) == EV_NONE) return "libelf is out of date";
  const int fd = open(out.c_str(), O_RDWR);
  if (fd < 0) return "cannot open " + out.string();
  std::string error;
  Elf* elf = elf_begin(fd, ELF_C_RDWR, nullptr);
  Place place;
  if (elf == nullptr) {
    error = "not an ELF file";
  } else if (!findSymbol(elf, symbol, place)) {
    error = "no initialised variable " + symbol;
  } else {
    // The file keeps its layout; only the four bytes change.
    elf_flagelf(elf, ELF_C_SET, ELF_F_LAYOUT);
    Elf_Data* data = elf_getdata(place.section, nullptr);
    if (data == nullptr || place.offset + sizeof value > data->d_size) {
      error = symbol + " lies outside its section's data";
    } else {
      std::memcpy(static_cast<uint8_t*>(data->d_buf) + place.offset, &value, sizeof value);
      elf_flagdata(data, ELF_C_SET, ELF_F_DIRTY);
      if (elf_update(elf, ELF_C_WRITE) < 0) error = elf_errmsg(-1);
    }
  }
  if (elf != nullptr) elf_end(elf);
  close(fd);
  return error;
}

}  // namespace huectl::soak
