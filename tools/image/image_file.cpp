#include "image/image_file.hpp"

#include <elf.h>

#include <cstring>
#include <string_view>

#include "start/link_map.h"

namespace marlune::image {
namespace {

constexpr uint32_t kElfHeaderSize = sizeof(Elf32_Ehdr);
constexpr uint32_t kProgramHeaderSize = sizeof(Elf32_Phdr);
constexpr uint32_t kSectionHeaderSize = sizeof(Elf32_Shdr);
constexpr uint32_t kSymbolSize = sizeof(Elf32_Sym);

constexpr uint8_t kLocalSection = ELF32_ST_INFO(STB_LOCAL, STT_SECTION);
constexpr uint8_t kGlobalNoType = ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE);

// The name tables, with each name's offset as the section and symbol entries cite it. The
// section names stand in this order although the sections stand as .text, .symtab, .strtab,
// .shstrtab.
constexpr std::string_view kSectionNames{"\0.symtab\0.strtab\0.shstrtab\0.text\0", 33};
constexpr uint32_t kNameSymtab = 1, kNameStrtab = 9, kNameShstrtab = 17, kNameText = 27;
constexpr std::string_view kSymbolNames{
    "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0", 81};
constexpr uint32_t kNameStartup = 1, kNameSize = 9, kNameStart = 33, kNameEnd = 58;

constexpr uint16_t kTextIndex = 1, kStrtabIndex = 3, kShstrtabIndex = 4;
constexpr uint32_t kSymbolCount = 6, kFirstGlobalSymbol = 2;
constexpr uint32_t kSectionCount = 5;

class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) { u8(v & 0xFF), u8(v >> 8); }
  void u32(uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
  void bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void text(std::string_view t) { out_.insert(out_.end(), t.begin(), t.end()); }
  void zeros_to(size_t offset) { out_.resize(offset, 0); }

  void section(uint32_t name, uint32_t type, uint32_t flags, uint32_t addr, uint32_t offset,
               uint32_t size, uint32_t link, uint32_t info, uint32_t align, uint32_t entsize) {
    for (uint32_t v : {name, type, flags, addr, offset, size, link, info, align, entsize}) u32(v);
  }
  void symbol(uint32_t name, uint32_t value, uint8_t info, uint16_t shndx) {
    u32(name), u32(value), u32(/*st_size=*/0), u8(info), u8(/*st_other=*/0), u16(shndx);
  }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace

std::vector<uint8_t> make_image_file(std::span<const uint8_t> raw_image, uint32_t load_address) {
  const uint32_t length = static_cast<uint32_t>(raw_image.size());
  const uint32_t symtab = (kImageFileRawOffset + length + 3) & ~uint32_t{3};
  const uint32_t strtab = symtab + kSymbolCount * kSymbolSize;
  const uint32_t shstrtab = strtab + static_cast<uint32_t>(kSymbolNames.size());
  // Two zero bytes put the section header table on a 4-byte boundary.
  const uint32_t section_headers =
      (shstrtab + static_cast<uint32_t>(kSectionNames.size()) + 3) & ~uint32_t{3};
  static_assert((kSymbolCount * kSymbolSize + kSymbolNames.size() + kSectionNames.size()) % 4 == 2);

  std::vector<uint8_t> file;
  file.reserve(section_headers + kSectionCount * kSectionHeaderSize);
  Writer w(file);

  // ELF header: 32-bit, little-endian, the current version, System V ABI, no MIPS flags.
  w.text({ELFMAG, SELFMAG});
  w.u8(ELFCLASS32), w.u8(ELFDATA2LSB), w.u8(EV_CURRENT), w.u8(ELFOSABI_SYSV);
  w.zeros_to(EI_NIDENT);
  w.u16(ET_EXEC), w.u16(EM_MIPS), w.u32(EV_CURRENT);
  w.u32(load_address);  // e_entry: startup, the raw image's first byte
  w.u32(kElfHeaderSize);    // e_phoff: right after this header
  w.u32(section_headers);
  w.u32(/*e_flags=*/0);
  w.u16(kElfHeaderSize), w.u16(kProgramHeaderSize), w.u16(1);
  w.u16(kSectionHeaderSize), w.u16(kSectionCount), w.u16(kShstrtabIndex);

  // The one segment: exactly the raw image, readable and executable, loaded at its load address.
  w.u32(PT_LOAD), w.u32(kImageFileRawOffset), w.u32(load_address), w.u32(load_address);
  w.u32(length), w.u32(length), w.u32(PF_R | PF_X), w.u32(kImageFileRawOffset);

  w.zeros_to(kImageFileRawOffset);
  w.bytes(raw_image);
  w.zeros_to(symtab);

  w.symbol(0, 0, 0, 0);
  w.symbol(0, load_address, kLocalSection, kTextIndex);
  w.symbol(kNameStartup, load_address, kGlobalNoType, kTextIndex);
  w.symbol(kNameSize, length, kGlobalNoType, SHN_ABS);
  w.symbol(kNameStart, load_address, kGlobalNoType, kTextIndex);
  w.symbol(kNameEnd, load_address + length, kGlobalNoType, kTextIndex);
  w.text(kSymbolNames);
  w.text(kSectionNames);
  w.zeros_to(section_headers);

  w.section(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  w.section(kNameText, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, load_address,
            kImageFileRawOffset, length, 0, 0, 1, 0);
  w.section(kNameSymtab, SHT_SYMTAB, 0, 0, symtab, kSymbolCount * kSymbolSize, kStrtabIndex,
            kFirstGlobalSymbol, 4, kSymbolSize);
  w.section(kNameStrtab, SHT_STRTAB, 0, 0, strtab, kSymbolNames.size(), 0, 0, 1, 0);
  w.section(kNameShstrtab, SHT_STRTAB, 0, 0, shstrtab, kSectionNames.size(), 0, 0, 1, 0);
  return file;
}

}  // namespace marlune::image
