// .lzma streams built by hand: the 13-byte header (properties, dictionary size, 64-bit
// uncompressed size, all little-endian) and the range-coded data after it.
#pragma once

#include <cstdint>
#include <vector>

namespace marlune::test {

constexpr uint8_t properties_byte(unsigned lc, unsigned lp, unsigned pb) {
  return static_cast<uint8_t>(lc + 9 * lp + 45 * pb);
}

std::vector<uint8_t> lzma_header(uint8_t properties, uint32_t dictionary_size, uint64_t size);

// A header followed by `data`.
std::vector<uint8_t> lzma_stream(uint8_t properties, uint32_t dictionary_size, uint64_t size,
                                 const std::vector<uint8_t>& data);

}  // namespace marlune::test
