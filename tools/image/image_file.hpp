// The image file: the raw image wrapped in the ELF32 executable that a first-stage boot loader
// loads, laid out field by field (ELF header, one program header, the raw image at file offset
// 0x1000, a symbol table naming its bounds, and five section headers; nothing else).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "start/link_map.h"

namespace marlune::image {

constexpr uint32_t kImageFileRawOffset = 0x1000;

// ELF address = link address - kElfToLinkOffset: the image file places the raw image at
// 0x80001000, the first stage's load address, while it runs linked for 0x82000000.
constexpr uint32_t kElfToLinkOffset = 0x01FFF000;

// The image file of `raw_image`, loaded and entered at `load_address` (tests place it elsewhere).
std::vector<uint8_t> make_image_file(std::span<const uint8_t> raw_image,
                                     uint32_t load_address = ELF_LOAD_ADDRESS);

}  // namespace marlune::image
