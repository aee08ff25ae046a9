#include "tests/support/image_file_bytes.hpp"

#include "image/image_file.hpp"

namespace marlune::test {
namespace {

constexpr std::size_t kSymtabSize = 6 * 16;
constexpr std::size_t kStrtabSize = 81;
constexpr std::size_t kShstrtabSize = 33;

}  // namespace

void ImageFile::put16(std::size_t offset, std::uint16_t value) {
  bytes.at(offset) = static_cast<std::uint8_t>(value);
  bytes.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

void ImageFile::put32(std::size_t offset, std::uint32_t value) {
  put16(offset, static_cast<std::uint16_t>(value));
  put16(offset + 2, static_cast<std::uint16_t>(value >> 16));
}

ImageFile build_image_file(std::span<const std::uint8_t> raw_image, std::uint32_t load_address) {
  ImageFile f;
  f.bytes = image::make_image_file(raw_image, load_address);
  f.raw_image_offset = 0x1000;
  f.symtab_offset = (f.raw_image_offset + raw_image.size() + 3) & ~std::size_t{3};
  f.strtab_offset = f.symtab_offset + kSymtabSize;
  f.shstrtab_offset = f.strtab_offset + kStrtabSize;
  f.section_headers_offset = f.shstrtab_offset + kShstrtabSize + 2;
  return f;
}

}  // namespace marlune::test
