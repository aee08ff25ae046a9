// Builds an image from a kernel: the payload, the link, the raw image and the image file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/result.hpp"
#include "image/linker.hpp"
#include "image/payload.hpp"
#include "start/link_map.h"
#include "start/mips_cpu.h"

namespace marlune::image {

constexpr uint32_t kDefaultRamSize = 64u << 20;
// The board's RAM is whole 4 KiB pages from physical 0, and stops below the UART's page
// (physical 0x1E000000), which it must not overlap.
constexpr uint32_t kRamPageSize = 0x1000;
constexpr uint32_t kRamSizeLimit = (UART_BASE - KSEG1_BASE) & ~(kRamPageSize - 1);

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
  uint64_t kernel_size = 0;  // the payload's stated size: the kernel's bytes once decoded
};

// Bytes of the decoder's probability model for a properties byte.
uint32_t prob_table_size(uint8_t properties);

// Refuses a RAM size that no board can have: 0, not a multiple of 4 KiB, or reaching the
// UART's page.
Result<void> check_ram_size(uint64_t ram_size);

// Refuses link inputs that cannot be linked, naming the file: a loader object that cannot be
// read or is not a relocatable MIPS ELF object, a link script that cannot be read.
Result<void> check_link_inputs(const LinkInputs& link);

// Where the link places what depends on the payload's length, from a link around a short
// payload: the payload comes last and begins where the texts end, so a longer one moves only
// what follows the image's end (the relocation range's end, the variable area, the boot stack
// and prob_table).
struct Layout {
  uint32_t payload_start = 0;
  uint32_t prob_table_above_relocation_end = 0;  // the variable area and the boot stack

  // The link script's rule: the image's end rounded up to a cache line, plus the tail that the
  // copy takes along.
  uint64_t relocation_end(uint64_t payload_size) const;
  uint64_t prob_table(uint64_t payload_size) const {
    return relocation_end(payload_size) + prob_table_above_relocation_end;
  }
};

// Checks the link inputs and links them around a short payload of our own, so that a failure
// is theirs and never the kernel's: it names the loader object and the link script when they
// are not this build's own, and gives the link tool's words.
Result<Layout> link_layout(const LinkInputs& link);

// Refuses an empty kernel, and any that the loader could not boot on a board with
// options.ram_size bytes of RAM: a relocation range that would overlap its copy, prob_table
// beyond the RAM. The second form takes link_layout(options.link) from the caller.
Result<BuiltImage> build_image(std::span<const uint8_t> kernel, const BuildOptions& options);
Result<BuiltImage> build_image(std::span<const uint8_t> kernel, const BuildOptions& options,
                               const Layout& layout);

// Links an image around payload bytes taken as they are (tests build images with payloads
// that the checks of build_image would refuse); no RAM check.
Result<BuiltImage> build_image_from_payload(std::span<const uint8_t> payload,
                                            const LinkInputs& link);

}  // namespace marlune::image
