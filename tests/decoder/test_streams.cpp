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

void add_random_symbols(LzmaSymbolEncoder& encoder, size_t count, std::mt19937& random) {
  // Covers the three ranges of LZMA's length coder: 2 to 9 in five of eight draws, 10 to 17 in
  // two, 18 to 273 in one.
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
      // At position 5, bits is 0 to 2; bits = 2 gives 4 to 7, which min cuts to 5. Position is
      // never 0 here, as __builtin_clz needs.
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
  // Both sizes are in-out: room and input length going in, bytes written and consumed coming back.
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

}  // namespace marlune::test
