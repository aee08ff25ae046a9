/*
 * Fills buffers of exactly the asked size with zeros, noise or words; each random generator is
 * local to its call, so neither the order nor the number of calls changes the bytes.
 */
#include "bench/reference_kernels.hpp"

#include <array>
#include <random>
#include <string_view>

namespace marlune::bench {

std::vector<uint8_t> zeros_kernel(std::size_t size) { return std::vector<uint8_t>(size, 0); }

std::vector<uint8_t> random_kernel(std::size_t size) {
  std::mt19937 generator(0x6D61726C);  // a fixed seed: the same bytes on every run
  std::vector<uint8_t> bytes(size);
  // The top 8 bits of each 32-bit draw become one byte: 0xAB123456 gives 0xAB.
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator() >> 24);
  return bytes;
}

std::vector<uint8_t> text_kernel(std::size_t size) {
  static constexpr std::array<std::string_view, 32> kWords = {
      "the",    "kernel",  "loader", "reads",   "a",      "header", "and",    "decodes",
      "its",    "payload", "into",   "memory",  "before", "it",     "starts", "running",
      "board",  "serial",  "console", "prints", "each",   "line",   "of",     "text",
      "cache",  "writes",  "back",   "every",   "word",   "from",   "image",  "address"};
  std::mt19937 generator(0x74657874);
  std::vector<uint8_t> bytes;
  // The last pass starts below size and adds at most a 7-letter word and two more characters, so
  // 16 spare bytes rule out a reallocation.
  bytes.reserve(size + 16);
  unsigned words_in_line = 0;
  while (bytes.size() < size) {
    const std::string_view word = kWords[generator() % kWords.size()];
    bytes.insert(bytes.end(), word.begin(), word.end());
    if (++words_in_line == 4 + generator() % 9) {
      bytes.push_back('.');
      bytes.push_back('\n');
      words_in_line = 0;
    } else {
      bytes.push_back(generator() % 11 == 0 ? ',' : ' ');
      if (bytes.back() == ',') bytes.push_back(' ');
    }
  }
  // The last pass may overshoot, so this cut can fall inside a word.
  bytes.resize(size);
  return bytes;
}

}  // namespace marlune::bench
