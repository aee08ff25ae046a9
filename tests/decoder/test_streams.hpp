// Streams for the decoder's tests: .lzma streams, kernels that compress like real ones, random
// symbol streams, and the real encoders (the LZMA SDK's, xz, lzma_alone).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/decoder/lzma_symbol_encoder.hpp"
#include "tests/support/lzma_stream.hpp"
#include "tests/support/test_data.hpp"

namespace marlune::test {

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
