#include "image/builder.hpp"

#include "elf/elf32.hpp"
#include "host/files.hpp"
#include "host/hex.hpp"
#include "image/image_file.hpp"
#include "start/mips_cpu.h"

namespace marlune::image {
namespace {

using host::hex;
using host::hex32;

// Far larger than the loader object or its link script can sensibly be.
constexpr uint64_t kLinkInputSizeLimit = 64u << 20;

Result<LinkedImage> link(std::span<const uint8_t> payload, const LinkInputs& inputs,
                         const LinkOptions& options) {
  LinkedImage linked = link_image(payload, inputs, options);
  // The error names the tool and gives its words; say that it is the link's.
  if (!linked.error.empty()) return fail("the link failed: %s", linked.error.c_str());
  return linked;
}

BuiltImage built_from(std::vector<uint8_t> payload, LinkedImage linked) {
  BuiltImage built;
  if (std::optional<PayloadHeader> header = read_payload_header(payload))
    built.kernel_size = header->uncompressed_size;
  built.payload = std::move(payload);
  built.linked_loader = std::move(linked.linked_loader);
  built.raw_image = std::move(linked.raw_image);
  built.image_file = make_image_file(built.raw_image);
  return built;
}

Failure empty_kernel() {
  return fail("the kernel is empty: an image needs at least one byte of kernel to enter");
}

Result<std::vector<uint8_t>> make_payload(std::span<const uint8_t> kernel,
                                          const BuildOptions& options) {
  if (options.format == KernelFormat::Raw) {
    if (kernel.empty()) return empty_kernel();
    return compress_kernel(kernel, options.encoder);
  }
  if (std::optional<PayloadHeader> header = read_payload_header(kernel);
      header && header->uncompressed_size == 0)
    return empty_kernel();
  Result<std::vector<uint8_t>> payload = prepare_lzma_stream(kernel);
  if (payload && read_payload_header(*payload)->uncompressed_size == 0) return empty_kernel();
  return payload;
}

// Where prob_table ends for this payload, from a link without the RAM's symbols: the layout is
// the link script's, so no address is computed twice.
Result<uint64_t> prob_table_end(std::span<const uint8_t> payload, const LinkInputs& inputs) {
  Result<LinkedImage> layout = link(payload, inputs, LinkOptions{});
  if (!layout) return Failure{layout.error()};
  Result<elf::File> linked = elf::File::parse(std::move(layout->linked_loader));
  if (!linked) return fail("the linked loader: %s", linked.error().c_str());
  const elf::Symbol* table = linked->find_symbol("prob_table");
  if (!table) return fail("the linked loader has no prob_table symbol");
  return uint64_t{table->value} + prob_table_size(payload[0]);
}

}  // namespace

uint32_t prob_table_size(uint8_t properties) {
  LzmaProperties p = LzmaProperties::from_byte(properties);
  return PROB_TABLE_CELL_SIZE *
         (PROB_TABLE_FIXED_CELLS + (uint32_t{PROB_TABLE_LITERAL_CELLS} << (p.lc + p.lp)));
}

Result<void> check_ram_size(uint64_t ram_size) {
  if (ram_size == 0 || ram_size % kRamPageSize != 0 || ram_size > kRamSizeLimit) {
    return fail("RAM size %s must be a non-zero multiple of 4 KiB, at most %s (the UART's page)",
                hex(ram_size).c_str(), hex(kRamSizeLimit).c_str());
  }
  return {};
}

Result<void> check_link_inputs(const LinkInputs& link) {
  Result<std::vector<uint8_t>> object = host::read_file(link.loader_object, kLinkInputSizeLimit);
  if (!object) return Failure{object.error()};
  Result<elf::File> parsed = elf::File::parse(std::move(*object));
  if (!parsed) return fail("%s: not a loader object: %s", link.loader_object.c_str(),
                           parsed.error().c_str());
  if (parsed->header().type != elf::kTypeRelocatable) {
    return fail("%s: not a loader object: e_type %u, a relocatable object is %u",
                link.loader_object.c_str(), parsed->header().type, elf::kTypeRelocatable);
  }
  if (Result<std::vector<uint8_t>> script = host::read_file(link.link_script, kLinkInputSizeLimit);
      !script)
    return Failure{script.error()};
  return {};
}

Result<BuiltImage> build_image(std::span<const uint8_t> kernel, const BuildOptions& options) {
  if (Result<void> ram = check_ram_size(options.ram_size); !ram) return Failure{ram.error()};
  if (Result<void> inputs = check_link_inputs(options.link); !inputs)
    return Failure{inputs.error()};
  Result<std::vector<uint8_t>> payload = make_payload(kernel, options);
  if (!payload) return Failure{payload.error()};

  // The link script asserts the same, but cannot say by how much.
  Result<uint64_t> table_end = prob_table_end(*payload, options.link);
  if (!table_end) return Failure{table_end.error()};
  const uint64_t ram_end = uint64_t{KSEG0_BASE} + options.ram_size;
  if (*table_end > ram_end) {
    const LzmaProperties p = LzmaProperties::from_byte((*payload)[0]);
    return fail("prob_table would end beyond the RAM: for lc %u + lp %u it ends at %s, the "
                "RAM of %s bytes at %s; it needs a RAM of at least %s bytes",
                p.lc, p.lp, hex(*table_end).c_str(), hex(options.ram_size).c_str(),
                hex32(static_cast<uint32_t>(ram_end)).c_str(),
                hex((*table_end - KSEG0_BASE + kRamPageSize - 1) & ~uint64_t{kRamPageSize - 1})
                    .c_str());
  }
  Result<LinkedImage> linked =
      link(*payload, options.link, LinkOptions{options.ram_size, prob_table_size((*payload)[0])});
  if (!linked) return Failure{linked.error()};
  return built_from(std::move(*payload), std::move(*linked));
}

Result<BuiltImage> build_image_from_payload(std::span<const uint8_t> payload,
                                            const LinkInputs& inputs) {
  Result<LinkedImage> linked = link(payload, inputs, LinkOptions{});
  if (!linked) return Failure{linked.error()};
  return built_from({payload.begin(), payload.end()}, std::move(*linked));
}

}  // namespace marlune::image
