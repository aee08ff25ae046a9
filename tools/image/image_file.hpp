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

// The image file of `raw_image`, loaded and entered at `load_address` (tests place it elsewhere).
std::vector<uint8_t> make_image_file(std::span<const uint8_t> raw_image,
                                     uint32_t load_address = KERNEL_LOAD_ADDRESS);

}  // namespace marlune::image
