/*
 * Turns a kernel into a bootable image in two links. The first, around a dummy payload, yields a
 * Layout: the payload's start and the distance from the relocation range's end to prob_table. From
 * these, the real payload's length and its properties byte, the fit checks work out the end
 * addresses before the second link runs, so a kernel that is too large gets an error with its
 * sizes. Errors travel up as Failure values, and the first one ends the build.
 */
#include "image/builder.hpp"

#include <iterator>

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

// The header is read while payload still holds the bytes, before the move below. When it cannot be
// read, as can happen with the unchecked bytes of build_image_from_payload, kernel_size stays 0
// and the image is built all the same.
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

// Integer division drops the remainder, so a multiple of unit stays as it is: with unit 0x1000,
// 0x1001 gives 0x2000 and 0x2000 gives 0x2000. unit must not be 0.
uint64_t round_up(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

// The loader object and the link script that the caller gave in place of this build's own:
// when the layout link fails, the fault is one of them (or a link tool, which its words name).
std::string given_link_inputs(const LinkInputs& link) {
  const LinkInputs build = LinkInputs::from_build();
  std::string names;
  if (link.loader_object != build.loader_object) names = link.loader_object;
  if (link.link_script != build.link_script)
    names += (names.empty() ? "" : " and ") + link.link_script;
  return names;
}

// Refuses a payload whose relocation range would overlap its copy, or whose prob_table would
// end beyond a RAM of `ram_size` bytes; the link script asserts the same, but cannot say by how
// much.
Result<void> check_fits(uint64_t payload_size, uint8_t properties, const Layout& layout,
                        uint32_t ram_size) {
  // Measured from LINK_ADDRESS, so it counts the loader's code and texts as well as the payload
  // and the tail. A length equal to KERNEL_SIZE_LIMIT still passes.
  const uint64_t relocation_length = layout.relocation_end(payload_size) - LINK_ADDRESS;
  if (relocation_length > KERNEL_SIZE_LIMIT) {
    return fail("relocation range too long: %s bytes (a payload of %llu bytes from %s), more "
                "than %s, the most that can be loaded at %s without overlapping its copy at %s",
                hex(relocation_length).c_str(), static_cast<unsigned long long>(payload_size),
                hex32(layout.payload_start).c_str(), hex(KERNEL_SIZE_LIMIT).c_str(),
                hex32(KERNEL_LOAD_ADDRESS).c_str(), hex32(LINK_ADDRESS).c_str());
  }
  // Both ends are 64-bit sums, so a large payload cannot wrap round to a low address and pass. A
  // table that ends exactly at the RAM's end fits.
  const uint64_t table_end = layout.prob_table(payload_size) + prob_table_size(properties);
  const uint64_t ram_end = uint64_t{KSEG0_BASE} + ram_size;
  if (table_end > ram_end) {
    const LzmaProperties p = LzmaProperties::from_byte(properties);
    // The size suggested is rounded up to a whole page because check_ram_size refuses anything
    // else: a table ending 0x2345 above KSEG0_BASE asks for 0x3000.
    return fail("prob_table would end beyond the RAM: for lc %u + lp %u it ends at %s, and the "
                "RAM ends at %s (%s bytes from %s); it needs a RAM of at least %s bytes",
                p.lc, p.lp, hex(table_end).c_str(), hex32(static_cast<uint32_t>(ram_end)).c_str(),
                hex(ram_size).c_str(), hex32(KSEG0_BASE).c_str(),
                hex(round_up(table_end - KSEG0_BASE, kRamPageSize)).c_str());
  }
  return {};
}

// The payload, refused before anything is decoded when it cannot fit; a raw kernel's payload
// can be measured only once compressed.
Result<std::vector<uint8_t>> make_payload(std::span<const uint8_t> kernel,
                                          const BuildOptions& options, const Layout& layout) {
  if (options.format == KernelFormat::Raw) {
    if (kernel.empty()) return empty_kernel();
    Result<std::vector<uint8_t>> payload = compress_kernel(kernel, options.encoder);
    if (!payload) return payload;
    if (Result<void> fits = check_fits(payload->size(), (*payload)[0], layout, options.ram_size);
        !fits)
      return Failure{fits.error()};
    return payload;
  }
  Result<PayloadHeader> header = check_payload_header(kernel);
  if (!header) return Failure{header.error()};
  if (header->uncompressed_size == 0) return empty_kernel();
  if (Result<void> fits = check_fits(kernel.size(), kernel[0], layout, options.ram_size); !fits)
    return Failure{fits.error()};
  Result<std::vector<uint8_t>> payload = prepare_lzma_stream(kernel);
  // A .lzma header may mark the size as unknown with all ones, which the test for 0 above does not
  // catch, so the prepared stream's header is tested again. A failed preparation skips this test
  // and is returned with its own error.
  if (payload && read_payload_header(*payload)->uncompressed_size == 0) return empty_kernel();
  return payload;
}

}  // namespace

uint32_t prob_table_size(uint8_t properties) {
  LzmaProperties p = LzmaProperties::from_byte(properties);
  // lc and lp change the size, pb does not. The literal cells double with each step of lc + lp: lc
  // 1 and lp 2 give 1 << 3, so 8 times PROB_TABLE_LITERAL_CELLS, while lc 0 and lp 0 give them
  // once.
  return PROB_TABLE_CELL_SIZE *
         (PROB_TABLE_FIXED_CELLS + (uint32_t{PROB_TABLE_LITERAL_CELLS} << (p.lc + p.lp)));
}

Result<void> check_ram_size(uint64_t ram_size) {
  // 0 needs its own test because 0 % kRamPageSize is 0. The limit itself is allowed, as RAM of
  // that size ends just where the UART's page begins.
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

uint64_t Layout::relocation_end(uint64_t payload_size) const {
  // payload_size makes the sum 64-bit, so it does not wrap at 4 GiB. With cache lines of 16 bytes,
  // say, an image end of 0x80001004 becomes 0x80001010 before the tail is added.
  return round_up(payload_start + payload_size, CACHE_LINE_SIZE) + RELOCATION_TAIL_SIZE;
}

Result<Layout> link_layout(const LinkInputs& inputs) {
  if (Result<void> checked = check_link_inputs(inputs); !checked) return Failure{checked.error()};
  // Any bytes do: the link places the payload without reading it.
  const std::vector<uint8_t> short_payload(kPayloadHeaderSize);
  const std::string given = given_link_inputs(inputs);
  const std::string named = given.empty() ? "" : given + ": ";
  // Default options have ram_size 0, so link_image defines neither ram_end nor prob_table_size:
  // the layout is wanted before a kernel's properties are known.
  Result<LinkedImage> linked = link(short_payload, inputs, LinkOptions{});
  if (!linked) return fail("%s%s", named.c_str(), linked.error().c_str());
  Result<elf::File> loader = elf::File::parse(std::move(linked->linked_loader));
  if (!loader) return fail("%sthe linked loader: %s", named.c_str(), loader.error().c_str());

  const char* const names[] = {"payload_start", "image_end", "relocation_end", "prob_table"};
  uint32_t values[std::size(names)];
  for (size_t i = 0; i < std::size(names); ++i) {
    const elf::Symbol* symbol = loader->find_symbol(names[i]);
    if (!symbol) return fail("%sthe linked loader has no %s symbol", named.c_str(), names[i]);
    values[i] = symbol->value;
  }
  const auto [payload_start, image_end, relocation_end, prob_table] = values;
  // The subtraction is unsigned, so a prob_table below relocation_end would wrap to a huge
  // distance; the test below refuses that case before the layout is returned. With relocation_end
  // at 0x80002000 and prob_table at 0x80005000 the distance is 0x3000.
  Layout layout{payload_start, prob_table - relocation_end};
  // The sizes computed from the layout hold only for a link script that follows the rule.
  if (image_end != payload_start + short_payload.size() ||
      relocation_end != layout.relocation_end(short_payload.size()) ||
      prob_table < relocation_end) {
    return fail("%sthe link does not place the payload last with the relocation range, the "
                "variable area, the boot stack and prob_table above it: payload_start %s, "
                "image_end %s, relocation_end %s, prob_table %s",
                named.c_str(), hex32(payload_start).c_str(), hex32(image_end).c_str(),
                hex32(relocation_end).c_str(), hex32(prob_table).c_str());
  }
  return layout;
}

Result<BuiltImage> build_image(std::span<const uint8_t> kernel, const BuildOptions& options) {
  Result<Layout> layout = link_layout(options.link);
  if (!layout) return Failure{layout.error()};
  return build_image(kernel, options, *layout);
}

// layout must come from the same link inputs as options.link: the fit checks use its addresses,
// while the image itself is linked from options.link.
Result<BuiltImage> build_image(std::span<const uint8_t> kernel, const BuildOptions& options,
                               const Layout& layout) {
  // Comes first because link_image takes a ram_size of 0 as a request to leave out the RAM
  // symbols, and check_fits measures against this size.
  if (Result<void> ram = check_ram_size(options.ram_size); !ram) return Failure{ram.error()};
  Result<std::vector<uint8_t>> payload = make_payload(kernel, options, layout);
  if (!payload) return Failure{payload.error()};
  Result<LinkedImage> linked =
      link(*payload, options.link, LinkOptions{options.ram_size, prob_table_size((*payload)[0])});
  if (!linked) return Failure{linked.error()};
  return built_from(std::move(*payload), std::move(*linked));
}

Result<BuiltImage> build_image_from_payload(std::span<const uint8_t> payload,
                                            const LinkInputs& inputs) {
  Result<LinkedImage> linked = link(payload, inputs, LinkOptions{});
  if (!linked) return Failure{linked.error()};
  // The span does not own its bytes, so they are copied for the result to keep.
  return built_from({payload.begin(), payload.end()}, std::move(*linked));
}

}  // namespace marlune::image
