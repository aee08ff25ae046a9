// Streams for the decoder's tests: .lzma headers, kernels that compress like real ones, random
// symbol streams, and the real encoders (the LZMA SDK's, xz, lzma_alone).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/decoder/lzma_symbol_encoder.hpp"
#include "tests/support/test_data.hpp"

namespace marlune::test {

constexpr uint8_t properties_byte(unsigned lc, unsigned lp, unsigned pb) {
  return static_cast<uint8_t>(lc + 9 * lp + 45 * pb);
}

// The 13-byte .lzma header: properties, dictionary size, 64-bit uncompressed size.
std::vector<uint8_t> lzma_header(uint8_t properties, uint32_t dictionary_size, uint64_t size);

// A header followed by range-coded data.
std::vector<uint8_t> lzma_payload(uint8_t properties, uint32_t dictionary_size, uint64_t size,
                                  const std::vector<uint8_t>& data);

// Appends `count` random symbols that a decoder accepts: literals, matches within the output,
// repeated and short repeated matches (never at position 0).
void add_random_symbols(LzmaSymbolEncoder& encoder, size_t count, std::mt19937& random);

// The LZMA SDK's one-call decoder on the host, the reference: decodes `data` (range-coded) into
// at most `output_room` bytes, with LZMA_FINISH_ANY.
struct HostDecoded {
  int result;       // SZ_OK, SZ_ERROR_DATA, ...
  int status;       // ELzmaStatus
  size_t input_used;
  std::vector<uint8_t> output;
};
HostDecoded host_decode(uint8_t properties, const std::vector<uint8_t>& data, size_t output_room);

}  // namespace marlune::test
