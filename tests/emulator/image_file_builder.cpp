#include "image_file_builder.hpp"

#include <cstring>
#include <string_view>

namespace marlune::test {
namespace {

constexpr std::size_t kRawImageOffset = 0x1000;

// The string tables, with the name offsets the section and symbol entries use.
constexpr std::string_view kStrtab =
    std::string_view("\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0"
                     "_binary_loader_bin_end\0", 81);
constexpr std::string_view kShstrtab =
    std::string_view("\0.symtab\0.strtab\0.shstrtab\0.text\0", 33);

}  // namespace

void ImageFile::put16(std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void ImageFile::put32(std::size_t offset, std::uint32_t value) {
  put16(offset, static_cast<std::uint16_t>(value));
  put16(offset + 2, static_cast<std::uint16_t>(value >> 16));
}

std::vector<std::uint8_t> words_to_bytes(std::span<const std::uint32_t> words) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t w : words) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return bytes;
}

ImageFile build_image_file(std::span<const std::uint8_t> raw_image, std::uint32_t load_address) {
  const auto length = static_cast<std::uint32_t>(raw_image.size());
  ImageFile f;
  f.raw_image_offset = kRawImageOffset;
  f.symtab_offset = (kRawImageOffset + raw_image.size() + 3) & ~std::size_t{3};
  f.strtab_offset = f.symtab_offset + 96;
  f.shstrtab_offset = f.strtab_offset + kStrtab.size();
  f.section_headers_offset = f.shstrtab_offset + kShstrtab.size() + 2;
  f.bytes.assign(f.section_headers_offset + 5 * 40, 0);

  // ELF header.
  const std::uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::memcpy(f.bytes.data(), ident, sizeof ident);
  f.put16(16, 2);  // ET_EXEC
  f.put16(18, 8);  // EM_MIPS
  f.put32(20, 1);
  f.put32(ImageFile::kEntry, load_address);
  f.put32(28, 52);
  f.put32(32, static_cast<std::uint32_t>(f.section_headers_offset));
  f.put16(40, 52);
  f.put16(42, 32);
  f.put16(44, 1);
  f.put16(46, 40);
  f.put16(48, 5);
  f.put16(50, 4);

  // The one segment: readable and executable.
  const std::size_t p = ImageFile::kProgramHeader;
  f.put32(p, 1);
  f.put32(p + 4, kRawImageOffset);
  f.put32(p + 8, load_address);
  f.put32(p + 12, load_address);
  f.put32(p + 16, length);
  f.put32(p + 20, length);
  f.put32(p + 24, 5);
  f.put32(p + 28, 0x1000);

  std::memcpy(f.bytes.data() + kRawImageOffset, raw_image.data(), raw_image.size());

  // Symbols: null, the section symbol of .text, startup, size, start, end.
  struct Sym {
    std::uint32_t name, value;
    std::uint8_t info;
    std::uint16_t shndx;
  };
  const Sym symbols[6] = {{0, 0, 0, 0},
                          {0, load_address, 0x03, 1},
                          {1, load_address, 0x10, 1},
                          {9, length, 0x10, 0xFFF1},
                          {33, load_address, 0x10, 1},
                          {58, load_address + length, 0x10, 1}};
  for (unsigned i = 0; i < 6; ++i) {
    f.put32(f.symbol(i), symbols[i].name);
    f.put32(f.symbol(i) + 4, symbols[i].value);
    f.bytes[f.symbol(i) + 12] = symbols[i].info;
    f.put16(f.symbol(i) + 14, symbols[i].shndx);
  }
  std::memcpy(f.bytes.data() + f.strtab_offset, kStrtab.data(), kStrtab.size());
  std::memcpy(f.bytes.data() + f.shstrtab_offset, kShstrtab.data(), kShstrtab.size());

  struct Section {
    std::uint32_t name, type, flags, addr, offset, size, link, info, align, entsize;
  };
  const auto at = [](std::size_t v) { return static_cast<std::uint32_t>(v); };
  const Section sections[5] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {27, 1, 6, load_address, at(kRawImageOffset), length, 0, 0, 1, 0},
      {1, 2, 0, 0, at(f.symtab_offset), 96, 3, 2, 4, 16},
      {9, 3, 0, 0, at(f.strtab_offset), at(kStrtab.size()), 0, 0, 1, 0},
      {17, 3, 0, 0, at(f.shstrtab_offset), at(kShstrtab.size()), 0, 0, 1, 0}};
  for (unsigned i = 0; i < 5; ++i) {
    const Section& s = sections[i];
    const std::uint32_t fields[10] = {s.name, s.type, s.flags, s.addr,  s.offset,
                                      s.size, s.link, s.info,  s.align, s.entsize};
    for (unsigned k = 0; k < 10; ++k) f.put32(f.section_header(i) + 4 * k, fields[k]);
  }
  return f;
}

}  // namespace marlune::test
