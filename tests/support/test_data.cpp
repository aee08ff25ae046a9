/*
 * Generates repeatable pseudo-random test bytes, and passes bytes through a shell command by way
 * of two scratch files.
 */
#include "tests/support/test_data.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace marlune::test {

std::vector<uint8_t> kernel_like(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"loader ",  "kernel ", "mips ",   "cache ", "line\n",
                                       "memory ",  "0x8000 ", "struct ", "\t",     "return ",
                                       "int32_t ", "; ",      "{\n",     "}\n"};
  // No library distribution is used, as their results vary between implementations; raw draws keep
  // the bytes the same for a given seed.
  std::mt19937 random(seed);
  std::vector<uint8_t> kernel;
  kernel.reserve(size);
  while (kernel.size() < size) {
    switch (random() % 4) {
      case 0:  // instruction-like words
        for (int i = 0; i < 8; ++i) {
          // The mask fixes the top six bits and clears bits 8-15: a draw of 0xFFFFFFFF gives
          // 0x27FF00FF, stored low byte first as FF 00 FF 27.
          const uint32_t word = 0x24000000u | (random() & 0x03FF00FFu);
          for (int b = 0; b < 4; ++b) kernel.push_back(static_cast<uint8_t>(word >> (8 * b)));
        }
        break;
      case 1:  // random bytes
        for (int i = 0, n = static_cast<int>(random() % 64); i < n; ++i)
          kernel.push_back(static_cast<uint8_t>(random()));
        break;
      case 2:  // zero fill
        kernel.insert(kernel.end(), random() % 200, 0);
        break;
      default:  // text
        for (int i = 0; i < 12; ++i)
          for (const char* c = kWords[random() % std::size(kWords)]; *c; ++c)
            kernel.push_back(static_cast<uint8_t>(*c));
    }
  }
  // The last block may overshoot size; cut the surplus.
  kernel.resize(size);
  return kernel;
}

std::vector<uint8_t> through_tool(const std::string& command, const std::vector<uint8_t>& input) {
  const auto dir = std::filesystem::temp_directory_path();
  const std::string in = (dir / ("marlune-test-in-" + std::to_string(getpid()))).string();
  const std::string out = in + ".out";
  // The temporary stream closes at the end of this statement, so the input is on file before the
  // command runs.
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  std::string full = command;
  // Only the first IN and OUT are replaced, and both must be present, or replace throws on npos.
  full.replace(full.find("IN"), 2, in);
  full.replace(full.find("OUT"), 3, out);
  std::vector<uint8_t> bytes;
  // The parentheses make the redirection cover a whole pipeline or list.
  if (std::system(("(" + full + ") >/dev/null 2>&1").c_str()) == 0) {
    std::ifstream result(out, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(result), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  return bytes;
}

}  // namespace marlune::test
