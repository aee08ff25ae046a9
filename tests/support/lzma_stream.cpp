/*
 * Builds .lzma byte vectors for tests: lzma_stream takes its header from lzma_header and appends
 * the data unchanged, and neither checks that the fields agree with the data.
 */
#include "tests/support/lzma_stream.hpp"

namespace marlune::test {

std::vector<uint8_t> lzma_header(uint8_t properties, uint32_t dictionary_size, uint64_t size) {
  std::vector<uint8_t> header = {properties};
  // Least significant byte first: 0x00010000 is pushed as 00 00 01 00.
  for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(dictionary_size >> (8 * i)));
  for (int i = 0; i < 8; ++i) header.push_back(static_cast<uint8_t>(size >> (8 * i)));
  return header;
}

std::vector<uint8_t> lzma_stream(uint8_t properties, uint32_t dictionary_size, uint64_t size,
                                 const std::vector<uint8_t>& data) {
  std::vector<uint8_t> stream = lzma_header(properties, dictionary_size, size);
  stream.insert(stream.end(), data.begin(), data.end());
  return stream;
}

}  // namespace marlune::test
