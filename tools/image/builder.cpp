#include "image/builder.hpp"

#include "image/image_file.hpp"
#include "start/link_map.h"

namespace marlune::image {
namespace {

BuiltImage failed(std::string error) {
  BuiltImage built;
  built.error = std::move(error);
  return built;
}

BuiltImage link_payload(std::vector<uint8_t> payload, const LinkInputs& link,
                        const LinkOptions& options) {
  BuiltImage built;
  LinkedImage linked = link_image(payload, link, options);
  if (!linked.error.empty()) return failed(linked.error);
  built.payload = std::move(payload);
  built.linked_loader = std::move(linked.linked_loader);
  built.raw_image = std::move(linked.raw_image);
  built.image_file = make_image_file(built.raw_image);
  return built;
}

}  // namespace

uint32_t prob_table_size(uint8_t properties) {
  LzmaProperties p = LzmaProperties::from_byte(properties);
  return PROB_TABLE_CELL_SIZE *
         (PROB_TABLE_FIXED_CELLS + (uint32_t{PROB_TABLE_LITERAL_CELLS} << (p.lc + p.lp)));
}

BuiltImage build_image(std::span<const uint8_t> kernel, const BuildOptions& options) {
  if (options.ram_size == 0 || options.ram_size > kMaxRamSize)
    return failed("RAM size must be between 1 byte and 512 MiB");
  PayloadResult payload = options.format == KernelFormat::Raw
                              ? compress_kernel(kernel, options.encoder)
                              : prepare_lzma_stream(kernel);
  if (!payload.error.empty()) return failed(payload.error);
  LinkOptions link_options{options.ram_size, prob_table_size(payload.payload[0])};
  return link_payload(std::move(payload.payload), options.link, link_options);
}

BuiltImage build_image_from_payload(std::span<const uint8_t> payload, const LinkInputs& link) {
  return link_payload({payload.begin(), payload.end()}, link, LinkOptions{});
}

}  // namespace marlune::image
