#include "tests/decoder/test_streams.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

extern "C" {
#include <lzma/LzmaDec.h>
}

namespace marlune::test {

std::vector<uint8_t> lzma_header(uint8_t properties, uint32_t dictionary_size, uint64_t size) {
  std::vector<uint8_t> header = {properties};
  for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(dictionary_size >> (8 * i)));
  for (int i = 0; i < 8; ++i) header.push_back(static_cast<uint8_t>(size >> (8 * i)));
  return header;
}

std::vector<uint8_t> lzma_payload(uint8_t properties, uint32_t dictionary_size, uint64_t size,
                                  const std::vector<uint8_t>& data) {
  std::vector<uint8_t> payload = lzma_header(properties, dictionary_size, size);
  payload.insert(payload.end(), data.begin(), data.end());
  return payload;
}

std::vector<uint8_t> kernel_like(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"loader ",  "kernel ", "mips ",   "cache ", "line\n",
                                       "memory ",  "0x8000 ", "struct ", "\t",     "return ",
                                       "int32_t ", "; ",      "{\n",     "}\n"};
  std::mt19937 random(seed);
  std::vector<uint8_t> kernel;
  kernel.reserve(size);
  while (kernel.size() < size) {
    switch (random() % 4) {
      case 0:  // instruction-like words
        for (int i = 0; i < 8; ++i) {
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
  kernel.resize(size);
  return kernel;
}

void add_random_symbols(LzmaSymbolEncoder& encoder, size_t count, std::mt19937& random) {
  auto length = [&random] {
    const unsigned kind = random() % 8;
    if (kind < 5) return 2 + static_cast<unsigned>(random() % 8);
    if (kind < 7) return 10 + static_cast<unsigned>(random() % 8);
    return 18 + static_cast<unsigned>(random() % 256);
  };
  for (size_t i = 0; i < count; ++i) {
    const uint32_t position = static_cast<uint32_t>(encoder.output().size());
    const unsigned kind = position == 0 ? 0 : random() % 10;
    if (kind < 4) {
      encoder.literal(static_cast<uint8_t>(random()));
    } else if (kind < 7) {
      // A distance of any bit length up to the output position, so every position slot occurs.
      const unsigned bits = static_cast<unsigned>(random() % (32 - __builtin_clz(position)));
      const uint32_t distance = std::min<uint32_t>(position, (1u << bits) + (random() & ((1u << bits) - 1)));
      encoder.match(distance, length());
    } else if (kind < 9) {
      encoder.rep_match(random() % 4, length());
    } else {
      encoder.short_rep();
    }
  }
}

namespace {

void* sdk_alloc(void*, size_t size) { return std::malloc(size); }
void sdk_free(void*, void* address) { std::free(address); }
ISzAlloc g_alloc = {sdk_alloc, sdk_free};

}  // namespace

HostDecoded host_decode(uint8_t properties, const std::vector<uint8_t>& data, size_t output_room) {
  const std::vector<uint8_t> header = lzma_header(properties, 1u << 24, 0);
  HostDecoded d{};
  d.output.resize(output_room);
  SizeT output_size = output_room;
  SizeT input_size = data.size();
  ELzmaStatus status;
  d.result = LzmaDecode(d.output.data(), &output_size, data.data(), &input_size, header.data(),
                        LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, &g_alloc);
  d.status = status;
  d.input_used = input_size;
  d.output.resize(output_size);
  return d;
}

std::vector<uint8_t> through_tool(const std::string& command, const std::vector<uint8_t>& input) {
  const auto dir = std::filesystem::temp_directory_path();
  const std::string in = (dir / ("marlune-decoder-in-" + std::to_string(getpid()))).string();
  const std::string out = in + ".out";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  std::string full = command;
  full.replace(full.find("IN"), 2, in);
  full.replace(full.find("OUT"), 3, out);
  std::vector<uint8_t> bytes;
  if (std::system(("(" + full + ") >/dev/null 2>&1").c_str()) == 0) {
    std::ifstream result(out, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(result), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  return bytes;
}

}  // namespace marlune::test
