// Builds image files the way the loader's build lays them out: ELF header, one PT_LOAD program
// header, zeros up to file offset 0x1000, the raw image, .symtab (six entries), .strtab,
// .shstrtab, two zero bytes and five section headers. Tests corrupt them field by field.
#ifndef MARLUNE_TESTS_BOARD_IMAGE_FILE_BUILDER_HPP
#define MARLUNE_TESTS_BOARD_IMAGE_FILE_BUILDER_HPP

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace marlune::test {

struct ImageFile {
  std::vector<std::uint8_t> bytes;
  std::size_t raw_image_offset;  // 0x1000
  std::size_t symtab_offset;
  std::size_t strtab_offset;
  std::size_t shstrtab_offset;
  std::size_t section_headers_offset;

  // File offsets of single fields, for corrupting them.
  static constexpr std::size_t kEntry = 24;
  static constexpr std::size_t kProgramHeader = 52;
  std::size_t section_header(unsigned index) const { return section_headers_offset + index * 40; }
  std::size_t symbol(unsigned index) const { return symtab_offset + index * 16; }

  void put16(std::size_t offset, std::uint16_t value);
  void put32(std::size_t offset, std::uint32_t value);
};

inline constexpr std::uint32_t kImageLoadAddress = 0x80001000;

// An image file holding `raw_image`, loaded and entered at `load_address`.
ImageFile build_image_file(std::span<const std::uint8_t> raw_image,
                           std::uint32_t load_address = kImageLoadAddress);

// Little-endian bytes of instruction words.
std::vector<std::uint8_t> words_to_bytes(std::span<const std::uint32_t> words);

}  // namespace marlune::test

#endif
