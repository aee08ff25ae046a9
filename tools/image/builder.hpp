// Builds an image from a kernel: the payload, the link, the raw image and the image file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/linker.hpp"
#include "image/payload.hpp"

namespace marlune::image {

constexpr uint32_t kDefaultRamSize = 64u << 20;
constexpr uint32_t kMaxRamSize = 512u << 20;  // all that KSEG0 reaches

enum class KernelFormat { Raw, Lzma };

struct BuildOptions {
  KernelFormat format = KernelFormat::Raw;
  EncoderSettings encoder;
  uint32_t ram_size = kDefaultRamSize;
  LinkInputs link = LinkInputs::from_build();
};

struct BuiltImage {
  std::vector<uint8_t> payload;
  std::vector<uint8_t> linked_loader;
  std::vector<uint8_t> raw_image;
  std::vector<uint8_t> image_file;
  std::string error;  // empty on success
};

// Bytes of the decoder's probability model for a properties byte.
uint32_t prob_table_size(uint8_t properties);

BuiltImage build_image(std::span<const uint8_t> kernel, const BuildOptions& options);

// Links an image around payload bytes taken as they are (tests build images with payloads
// that the checks of build_image would refuse); no RAM check.
BuiltImage build_image_from_payload(std::span<const uint8_t> payload, const LinkInputs& link);

}  // namespace marlune::image
