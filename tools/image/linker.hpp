// Links the raw image for one payload: the loader's code and texts (loader.o), the payload, and
// the link script that derives every payload-dependent address, in one link.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace marlune::image {

// The cross tools and the loader's build outputs; defaults are those of this build.
struct LinkInputs {
  std::string ld;
  std::string objcopy;
  std::string loader_object;
  std::string link_script;

  static LinkInputs from_build();
};

struct LinkOptions {
  uint32_t ram_size = 0;         // 0: no check of prob_table against the RAM
  uint32_t prob_table_size = 0;  // bytes of the decoder's model for this payload
};

struct LinkedImage {
  std::vector<uint8_t> linked_loader;  // the linked ELF, with its full symbol table
  std::vector<uint8_t> raw_image;      // the bytes from the link address to image_end
  std::string error;                   // empty on success
};

LinkedImage link_image(std::span<const uint8_t> payload, const LinkInputs& inputs,
                       const LinkOptions& options);

}  // namespace marlune::image
