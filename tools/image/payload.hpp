// The payload: an LZMA stream in the .lzma ("LZMA alone") format, as the loader reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/result.hpp"
#include "start/link_map.h"

namespace marlune::image {

constexpr std::size_t kPayloadHeaderSize = 13;
constexpr unsigned kPropertiesLimit = 225;  // 9 * 5 * 5 combinations of lc, lp, pb
constexpr uint64_t kUnknownSize = ~uint64_t{0};

// The most that compressing `kernel_size` bytes may add: incompressible data grows by a little.
constexpr uint64_t max_stream_size(uint64_t kernel_size) {
  return kPayloadHeaderSize + kernel_size + kernel_size / 64 + 4096;
}

// The largest stream that can hold a kernel the loader accepts: no kernel file (raw or .lzma)
// larger than this can make an image, so none is read whole.
constexpr uint64_t kKernelFileSizeLimit = max_stream_size(KERNEL_SIZE_LIMIT);

struct LzmaProperties {
  unsigned lc = 1;
  unsigned lp = 2;
  unsigned pb = 2;

  uint8_t byte() const { return static_cast<uint8_t>(lc + 9 * lp + 45 * pb); }
  static LzmaProperties from_byte(uint8_t byte);  // byte < kPropertiesLimit
};

struct PayloadHeader {
  uint8_t properties = 0;
  uint32_t dictionary_size = 0;
  uint64_t uncompressed_size = 0;
};

// Reads the 13-byte header; nullopt when the stream is shorter than that.
std::optional<PayloadHeader> read_payload_header(std::span<const uint8_t> stream);

struct EncoderSettings {
  LzmaProperties properties;
  int level = 9;
  int fast_bytes = 273;
  // How many candidates the match finder follows at each position (the encoder's own choice at
  // 273 fast bytes is 152). 512 makes a 16.7 MB MIPS binary about 2.5 KB smaller, no larger than
  // xz -9e makes it, while the build stays faster than lzma_alone's.
  unsigned match_cycles = 512;
  // 0: as large as the kernel. The loader uses its output as the dictionary, so a larger
  // dictionary costs nothing at boot and shrinks the payload.
  uint32_t dictionary_size = 0;
};

// The header of a ready .lzma stream, checked before anything is decoded: refuses a stream
// shorter than its header, one that does not look like an .lzma stream at all (a properties
// byte of 225 or more, a stated size of 2^38 bytes or more, range-coded data that does not
// begin with 0), and a stated size larger than the kernel's limit.
Result<PayloadHeader> check_payload_header(std::span<const uint8_t> stream);

// Compresses a raw kernel with the LZMA SDK's encoder; the header carries the kernel's size.
Result<std::vector<uint8_t>> compress_kernel(std::span<const uint8_t> kernel,
                                             const EncoderSettings& settings);

// Checks a ready .lzma stream for what the loader accepts, decoding it on the host: it must
// decode without error to exactly its stated size, with nothing after its last byte. A header
// that says "size unknown" (all ones, as xz --format=lzma writes) gets the real size.
Result<std::vector<uint8_t>> prepare_lzma_stream(std::span<const uint8_t> stream);

// Range-coded bytes that the host's decoder is given in one call. A call that fails leaves the
// SDK decoder's counters as they were before it, so decoding in steps tells which step failed,
// and that step is then fed again a byte a call, which finds the byte where decoding fails.
// Steps of 64 KiB cost nothing measurable against one call for the whole stream; a byte a call
// is about three times slower, some 10 ms over one step.
constexpr std::size_t kDecodeStep = std::size_t{1} << 16;

// Decodes a payload on the host: the kernel, or why the stream is refused (with the offset in
// the stream where decoding stopped, or for corrupt data where it fails: the damage is there
// or before it, as no later byte has been read).
Result<std::vector<uint8_t>> decompress_payload(std::span<const uint8_t> payload);

}  // namespace marlune::image
