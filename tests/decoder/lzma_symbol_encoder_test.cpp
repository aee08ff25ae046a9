// The symbol-level encoder, checked against the LZMA SDK's decoder on the host: the loader's
// tests take its output record as the truth, so it must agree with the reference.
#include "tests/decoder/lzma_symbol_encoder.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

extern "C" {
#include <lzma/LzmaDec.h>
}

#include "tests/decoder/test_streams.hpp"

namespace marlune::test {
namespace {

// Decodes with the SDK's one-call decoder into room for 64 bytes more than expected: a stream
// with an end marker must finish on it, one without must fill exactly the expected size.
std::vector<uint8_t> decode_on_host(uint8_t properties, LzmaSymbolEncoder& encoder, bool end_marked) {
  const size_t expected = encoder.output().size();
  const std::vector<uint8_t> data = encoder.finish();
  HostDecoded d = host_decode(properties, data, expected + (end_marked ? 64 : 0));
  EXPECT_EQ(d.result, SZ_OK);
  EXPECT_EQ(d.input_used, data.size()) << "every byte of the stream used";
  if (end_marked) {
    EXPECT_EQ(d.status, LZMA_STATUS_FINISHED_WITH_MARK);
  }
  return d.output;
}

struct Properties {
  unsigned lc, lp, pb;
};

std::string name_of(const Properties& p) {
  return "Lc" + std::to_string(p.lc) + "Lp" + std::to_string(p.lp) + "Pb" + std::to_string(p.pb);
}
void PrintTo(const Properties& p, std::ostream* os) { *os << name_of(p); }

class SymbolEncoderAgreesWithSdk : public testing::TestWithParam<Properties> {};

// Every kind of symbol, every position slot and length coder range, matched literals after
// each kind of match, and rep0 to rep3 after their distances have been shuffled.
TEST_P(SymbolEncoderAgreesWithSdk, OnEveryKindOfSymbol) {
  const auto [lc, lp, pb] = GetParam();
  LzmaSymbolEncoder encoder(lc, lp, pb);
  std::mt19937 random(1);
  for (int i = 0; i < 300; ++i) encoder.literal(static_cast<uint8_t>(random()));
  for (uint32_t distance : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 12u, 16u, 127u, 128u, 200u, 300u}) {
    for (unsigned length : {2u, 9u, 10u, 17u, 18u, 273u}) {
      encoder.match(distance, length).literal(static_cast<uint8_t>(random()));
      encoder.rep_match(1, length).rep_match(2, 3).rep_match(3, 4).rep_match(0, 5).short_rep();
      encoder.literal(static_cast<uint8_t>(random()));
    }
  }
  encoder.match(static_cast<uint32_t>(encoder.output().size()), 20);  // back to the first byte
  EXPECT_EQ(decode_on_host(properties_byte(lc, lp, pb), encoder, false), encoder.output());
}

TEST_P(SymbolEncoderAgreesWithSdk, OnRandomStreamsWithAndWithoutEndMarker) {
  const auto [lc, lp, pb] = GetParam();
  for (uint32_t seed = 0; seed < 20; ++seed) {
    LzmaSymbolEncoder encoder(lc, lp, pb);
    std::mt19937 random(seed);
    add_random_symbols(encoder, 2000, random);
    const bool end_marked = seed % 2;
    if (end_marked) encoder.end_marker(2 + seed);
    ASSERT_EQ(decode_on_host(properties_byte(lc, lp, pb), encoder, end_marked), encoder.output())
        << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Properties, SymbolEncoderAgreesWithSdk,
                         testing::Values(Properties{0, 0, 0}, Properties{3, 0, 2},
                                         Properties{1, 2, 2}, Properties{8, 4, 4},
                                         Properties{0, 4, 0}, Properties{8, 0, 1}),
                         [](const auto& info) { return name_of(info.param); });

}  // namespace
}  // namespace marlune::test
