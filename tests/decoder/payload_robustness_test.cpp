// Corrupted and cut payloads by the thousand: whatever the input holds, the decoding call
// returns success or a data error within its instruction budget, reads nothing outside its
// input, the kernel, the table, its variables and its stack, and writes nothing outside the
// kernel's kernel_size bytes, the table, the table's address and its stack.
//
// MARLUNE_DECODER_FUZZ_RUNS (default 1500) and MARLUNE_DECODER_FUZZ_SEED (default 1) set the
// number of runs and the seed; a failure names its run, which the same seed repeats.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "image/payload.hpp"
#include "tests/decoder/decoder_on_board.hpp"
#include "tests/decoder/lzma_symbol_encoder.hpp"
#include "tests/decoder/test_streams.hpp"

namespace marlune::test {
namespace {

constexpr uint32_t kHeaderSize = 13;
constexpr uint32_t kPayloadRoom = 64 * 1024;

uint64_t from_environment(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

struct Base {
  const char* name;
  uint8_t properties;
  std::vector<uint8_t> data;  // range-coded
  uint32_t kernel_size;
};

Base from_payload(const char* name, const std::vector<uint8_t>& payload) {
  EXPECT_GT(payload.size(), kHeaderSize) << name;
  const image::PayloadHeader header = *image::read_payload_header(payload);
  return {name, header.properties, {payload.begin() + kHeaderSize, payload.end()},
          static_cast<uint32_t>(header.uncompressed_size)};
}

// Valid streams to corrupt: real encoders, with and without an end marker, and a symbol stream
// with every kind of symbol. All have lc + lp = 3, so one table size serves every run.
std::vector<Base> bases() {
  std::vector<Base> out;
  image::EncoderSettings settings;
  settings.properties = image::LzmaProperties::from_byte(0x5D);
  out.push_back(from_payload("sdk-0x5D", image::compress_kernel(kernel_like(1536, 21), settings).value()));
  settings.properties = image::LzmaProperties::from_byte(0x6D);
  out.push_back(from_payload("sdk-0x6D", image::compress_kernel(kernel_like(2048, 22), settings).value()));
  const std::vector<uint8_t> eos_stream =
      through_tool({"lzma_alone", "e", "IN", "OUT", "-eos"}, kernel_like(1024, 23));
  out.push_back(from_payload("lzma_alone-eos", image::prepare_lzma_stream(eos_stream).value()));
  LzmaSymbolEncoder encoder(0, 3, 0);
  std::mt19937 random(24);
  add_random_symbols(encoder, 300, random);
  encoder.end_marker();
  const uint32_t size = static_cast<uint32_t>(encoder.output().size());
  out.push_back({"symbols-lc0-lp3-pb0", properties_byte(0, 3, 0), encoder.finish(), size});
  return out;
}

struct Variant {
  std::vector<uint8_t> data;
  uint32_t kernel_size;
  std::string how;
};

Variant corrupt(const Base& base, std::mt19937& random) {
  Variant v{base.data, base.kernel_size, ""};
  auto below = [&random](uint64_t n) { return n ? static_cast<uint32_t>(random() % n) : 0u; };
  const unsigned kind = below(4);
  if (kind == 0 || kind == 2) {  // a few bytes changed
    for (unsigned n = 1 + below(4); n > 0; --n) {
      const uint32_t at = below(v.data.size());
      v.data[at] = static_cast<uint8_t>(random());
      v.how += " byte " + std::to_string(at);
    }
  }
  if (kind == 1 || kind == 2) {  // cut
    v.data.resize(below(v.data.size() + 1));
    v.how += " cut to " + std::to_string(v.data.size());
  }
  if (kind == 3) {  // noise
    v.data.resize(below(800));
    for (uint8_t& byte : v.data) byte = static_cast<uint8_t>(random());
    v.how += " noise of " + std::to_string(v.data.size());
  }
  if (below(2)) {  // another size, up to twice the content and a bit
    v.kernel_size = below(2ull * base.kernel_size + 64);
    v.how += " size " + std::to_string(v.kernel_size);
  }
  return v;
}

TEST(DecoderRobustness, EveryCorruptedPayloadEndsInBoundsWithSuccessOrDataError) {
  const uint64_t runs = from_environment("MARLUNE_DECODER_FUZZ_RUNS", 1500);
  const uint64_t seed = from_environment("MARLUNE_DECODER_FUZZ_SEED", 1);
  const std::vector<Base> streams = bases();
  DecoderOnBoard board(lzma_stream(0x5D, 1u << 16, 0, std::vector<uint8_t>(kPayloadRoom)));
  ASSERT_EQ(board.error(), "");

  std::mt19937 random(static_cast<uint32_t>(seed));
  uint64_t successes = 0, errors = 0, instructions = 0;
  for (uint64_t run = 0; run < runs; ++run) {
    const Base& base = streams[random() % streams.size()];
    const Variant v = corrupt(base, random);
    const image::LzmaProperties p = image::LzmaProperties::from_byte(base.properties);
    VariableArea inputs = board.header_results();
    inputs.payload_remaining = static_cast<uint32_t>(v.data.size());
    inputs.lc = p.lc;
    inputs.lp = p.lp;
    inputs.pb = p.pb;
    inputs.kernel_size = v.kernel_size;
    board.loader().write(inputs.payload_cursor, v.data);

    const Decoded d = board.decode(inputs);
    const std::string what = "run " + std::to_string(run) + " of seed " + std::to_string(seed) +
                             ": " + base.name + v.how;
    ASSERT_NE(d.outcome, Outcome::no_outcome)
        << what << ": " << board::stop_reason_name(d.stop.reason) << " at 0x" << std::hex << d.stop.pc;
    ASSERT_EQ(d.stray_reads, 0u) << what;
    ASSERT_EQ(d.stray_writes, 0u) << what;
    for (uint32_t i = v.kernel_size; i < d.kernel.size(); ++i)
      ASSERT_EQ(d.kernel[i], kUnwritten) << what << ": byte " << i << " past kernel_size";
    (d.outcome == Outcome::success ? successes : errors)++;
    instructions += d.instructions;
  }
  std::printf("%llu runs of seed %llu: %llu successes, %llu data errors, %llu instructions\n",
              static_cast<unsigned long long>(runs), static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(successes), static_cast<unsigned long long>(errors),
              static_cast<unsigned long long>(instructions));
}

}  // namespace
}  // namespace marlune::test
