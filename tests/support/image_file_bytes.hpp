// Image files for tests of the first stage and the ELF reader: written by the image tool's own
// writer, at any load address, then damaged field by field. The offsets follow the layout the
// tests expect of the writer (ELF header, one program header, zeros to file offset 0x1000, the
// raw image, .symtab on the next 4-byte boundary with six entries, .strtab, .shstrtab, two
// zero bytes, five section headers), not the file's own headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "start/link_map.h"

namespace marlune::test {

struct ImageFile {
  std::vector<std::uint8_t> bytes;
  std::size_t raw_image_offset;  // 0x1000
  std::size_t symtab_offset;
  std::size_t strtab_offset;
  std::size_t shstrtab_offset;
  std::size_t section_headers_offset;

  // File offsets of single fields, for damaging them.
  static constexpr std::size_t kEntry = 24;
  static constexpr std::size_t kProgramHeader = 52;
  std::size_t section_header(unsigned index) const { return section_headers_offset + index * 40; }
  std::size_t symbol(unsigned index) const { return symtab_offset + index * 16; }

  void put16(std::size_t offset, std::uint16_t value);
  void put32(std::size_t offset, std::uint32_t value);
};

// The image file holding `raw_image`, loaded and entered at `load_address`.
ImageFile build_image_file(std::span<const std::uint8_t> raw_image,
                           std::uint32_t load_address = KERNEL_LOAD_ADDRESS);

}  // namespace marlune::test
