// The image file: the raw image wrapped in the ELF32 executable that a first-stage boot loader
// loads, laid out field by field (ELF header, one program header, the raw image at file offset
// 0x1000, a symbol table naming its bounds, and five section headers; nothing else).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace marlune::image {

constexpr uint32_t kImageFileRawOffset = 0x1000;

std::vector<uint8_t> make_image_file(std::span<const uint8_t> raw_image);

}  // namespace marlune::image
