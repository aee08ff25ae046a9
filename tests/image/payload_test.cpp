// Making payloads: compressing raw kernels, taking ready .lzma streams, and what is refused.
#include "image/payload.hpp"
#include "tests/support/lzma_stream.hpp"
#include "tests/support/test_data.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <unistd.h>

namespace marlune::image {
namespace {

using test::lzma_header;

TEST(CompressKernel, HeaderCarriesPropertiesDictionaryAndSize) {
  const std::vector<uint8_t> kernel = test::kernel_like(300000, 1);
  Result<std::vector<uint8_t>> payload = compress_kernel(kernel, EncoderSettings{});
  ASSERT_EQ(payload.error(), "");
  std::optional<PayloadHeader> h = read_payload_header(*payload);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->properties, 0x6D) << "lc 1, lp 2, pb 2 by default";
  EXPECT_GE(h->dictionary_size, kernel.size()) << "a dictionary as large as the kernel";
  EXPECT_EQ(h->uncompressed_size, kernel.size());
  EXPECT_LT(payload->size(), kernel.size() / 2);

  Result<std::vector<uint8_t>> back = decompress_payload(*payload);
  ASSERT_EQ(back.error(), "");
  EXPECT_EQ(*back, kernel);
}

TEST(CompressKernel, OtherPropertiesAndEmptyKernel) {
  const std::vector<uint8_t> kernel = test::kernel_like(5000, 2);
  EncoderSettings settings;
  settings.properties = {8, 4, 4};
  Result<std::vector<uint8_t>> payload = compress_kernel(kernel, settings);
  ASSERT_EQ(payload.error(), "");
  EXPECT_EQ((*payload)[0], 224);
  EXPECT_EQ(decompress_payload(*payload).value(), kernel);

  Result<std::vector<uint8_t>> empty = compress_kernel({}, EncoderSettings{});
  ASSERT_EQ(empty.error(), "");
  EXPECT_EQ(read_payload_header(*empty)->uncompressed_size, 0u);
}

TEST(CompressKernel, RefusesAKernelLargerThanTheRoomBelowTheLinkAddress) {
  std::vector<uint8_t> kernel(0x01FFF001);
  Result<std::vector<uint8_t>> payload = compress_kernel(kernel, EncoderSettings{});
  EXPECT_NE(payload.error().find("larger than 0x1FFF000"), std::string::npos) << payload.error();
}

TEST(PrepareLzmaStream, SizeUnknownGetsTheRealSize) {
  const std::vector<uint8_t> kernel = test::kernel_like(123457, 3);
  const std::vector<uint8_t> stream = test::through_tool({"xz", "--format=lzma", "-6", "-c"}, kernel);
  ASSERT_EQ(read_payload_header(stream)->uncompressed_size, kUnknownSize) << "xz writes size unknown";
  Result<std::vector<uint8_t>> payload = prepare_lzma_stream(stream);
  ASSERT_EQ(payload.error(), "");
  EXPECT_EQ(read_payload_header(*payload)->uncompressed_size, kernel.size());
  EXPECT_TRUE(std::equal(stream.begin() + 13, stream.end(), payload->begin() + 13))
      << "only the size field changes";
  EXPECT_EQ(decompress_payload(*payload).value(), kernel);
}

TEST(PrepareLzmaStream, AKnownSizeIsTakenAsItIs) {
  const std::vector<uint8_t> kernel = test::kernel_like(40000, 4);
  const std::vector<uint8_t> stream = test::through_tool({"lzma_alone", "e", "IN", "OUT"}, kernel);
  Result<std::vector<uint8_t>> payload = prepare_lzma_stream(stream);
  ASSERT_EQ(payload.error(), "");
  EXPECT_EQ(*payload, stream);
}

TEST(PrepareLzmaStream, Refusals) {
  // Eight bytes of range-coded data, too few to reach an end marker.
  std::vector<uint8_t> cut_short = lzma_header(0x5D, 1 << 16, kUnknownSize);
  cut_short.insert(cut_short.end(), {0, 0x41, 0x10, 0x0A, 0xE0, 0x6F, 0xFF, 0xC0});
  // A whole stream without an end marker, its size field then set to "unknown": the decoder
  // runs out of input while it still looks for the marker.
  std::vector<uint8_t> no_end_marker =
      compress_kernel(test::kernel_like(5000, 5), EncoderSettings{}).value();
  ASSERT_GT(no_end_marker.size(), 13u);
  std::fill(no_end_marker.begin() + 5, no_end_marker.begin() + 13, 0xFF);
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    const char* reason;
  } cases[] = {
      {"empty", {}, "shorter than its 13-byte header"},
      {"12 bytes", std::vector<uint8_t>(12, 0), "shorter than its 13-byte header"},
      {"properties 225", lzma_header(225, 0, 10),
       "does not look like an .lzma stream: properties byte 225 is invalid"},
      {"properties 255", lzma_header(255, 0, 10), "properties byte 255 is invalid"},
      {"size over the limit", lzma_header(0x5D, 0, 0x01FFF001), "larger than 0x1FFF000"},
      {"size over the limit, with data", test::lzma_stream(0x5D, 0, 0x01FFF001, {0, 0x41, 0x10}),
       "larger than 0x1FFF000"},
      {"size with a high half", lzma_header(0x5D, 0, 0x100000010ull), "larger than 0x1FFF000"},
      // No stream states 2^38 bytes or more; one byte less is a genuine, too large, size.
      {"size 2^38 - 1", lzma_header(0x5D, 0, (uint64_t{1} << 38) - 1), "larger than 0x1FFF000"},
      {"size 2^38", lzma_header(0x5D, 0, uint64_t{1} << 38),
       "does not look like an .lzma stream: the size it would state, 274877906944 bytes, is 2^38"},
      {"size all ones but the lowest bit", lzma_header(0x5D, 0, kUnknownSize - 1),
       "does not look like an .lzma stream"},
      // The range coder's first byte is always 0.
      {"data beginning with 1", test::lzma_stream(0x5D, 1 << 16, 1000, {1, 0, 0, 0, 0}),
       "does not look like an .lzma stream: its range-coded data would begin with 0x01"},
      {"size unknown, data beginning with 0x80",
       test::lzma_stream(0x5D, 1 << 16, kUnknownSize, {0x80}),
       "does not look like an .lzma stream: its range-coded data would begin with 0x80"},
      {"size unknown, data cut short", cut_short, "with no end marker to give the unknown size"},
      {"size unknown, no end marker", no_end_marker, "with no end marker to give the unknown size"},
  };
  for (const Case& c : cases) {
    Result<std::vector<uint8_t>> payload = prepare_lzma_stream(c.stream);
    EXPECT_NE(payload.error(), "") << c.what;
    EXPECT_NE(payload.error().find(c.reason), std::string::npos) << c.what << ": " << payload.error();
    EXPECT_FALSE(payload.ok()) << c.what;
  }
}

std::vector<uint8_t> with_size(std::vector<uint8_t> stream, uint64_t size) {
  for (int i = 0; i < 8; ++i) stream[5 + i] = static_cast<uint8_t>(size >> (8 * i));
  return stream;
}

std::vector<uint8_t> appended(std::vector<uint8_t> stream, std::vector<uint8_t> tail) {
  stream.insert(stream.end(), tail.begin(), tail.end());
  return stream;
}

std::vector<uint8_t> cut(std::vector<uint8_t> stream, size_t bytes) {
  stream.erase(stream.end() - static_cast<std::ptrdiff_t>(bytes), stream.end());
  return stream;
}

std::vector<uint8_t> flipped(std::vector<uint8_t> stream, size_t from, size_t count) {
  for (size_t i = from; i < from + count; ++i) stream[i] ^= 0xA5;
  return stream;
}

// Every .lzma stream is decoded before it is linked: one that the encoders write, each without a
// byte to spare after the decoder's last, is taken, and one that is not exactly its kernel is
// refused with the reason and the offset where decoding stopped.
TEST(PrepareLzmaStream, TakesOnlyAStreamThatDecodesToExactlyItsStatedSize) {
  const std::vector<uint8_t> kernel = test::kernel_like(20000, 6);
  const std::vector<uint8_t> random = test::kernel_like(3000, 7);
  const std::vector<uint8_t> sdk = compress_kernel(kernel, EncoderSettings{}).value();
  const std::vector<uint8_t> xz = test::through_tool({"xz", "--format=lzma", "-9e", "-c"}, kernel);
  const std::string end = std::to_string(sdk.size());
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    const std::vector<uint8_t>* decoded;  // when taken; nullptr: refused
    std::string reason;                   // a part of the refusal
  } cases[] = {
      {"the SDK's encoder", sdk, &kernel, ""},
      {"lzma_alone e", test::through_tool({"lzma_alone", "e", "IN", "OUT"}, kernel), &kernel, ""},
      {"lzma_alone e -eos", test::through_tool({"lzma_alone", "e", "IN", "OUT", "-eos"}, kernel),
       &kernel, ""},
      {"xz -9e", xz, &kernel, ""},
      {"xz -0 on random bytes", test::through_tool({"xz", "--format=lzma", "-0", "-c"}, random),
       &random, ""},
      {"xz's stream with its size written in", with_size(xz, kernel.size()), &kernel, ""},
      {"a header alone", lzma_header(0x5D, 1 << 16, 1000), nullptr,
       "LZMA data cut short at offset 13, after 0 of 1000 bytes"},
      {"cut by one byte", cut(sdk, 1), nullptr, "LZMA data cut short at offset "},
      {"cut in half", cut(sdk, sdk.size() / 2), nullptr, "LZMA data cut short at offset "},
      {"corrupt", flipped(sdk, 200, 40), nullptr, "corrupt LZMA data: decoding fails at offset "},
      {"a size smaller than the data", with_size(sdk, kernel.size() - 1000), nullptr,
       "LZMA data goes on past the stated size of 19000 bytes"},
      {"a size larger than the data", with_size(sdk, kernel.size() + 1000), nullptr,
       "LZMA data cut short at offset "},
      {"one byte more", appended(sdk, {0}), nullptr,
       "20000 bytes: 1 bytes from offset " + std::to_string(sdk.size()) + " are left over"},
      {"a size-unknown stream with more after its end marker", appended(xz, {0, 0, 0, 0}), nullptr,
       "20000 bytes: 4 bytes from offset " + std::to_string(xz.size()) + " are left over"},
  };
  for (const Case& c : cases) {
    Result<std::vector<uint8_t>> payload = prepare_lzma_stream(c.stream);
    if (c.decoded) {
      ASSERT_TRUE(payload.ok()) << c.what << ": " << payload.error();
      EXPECT_EQ(decompress_payload(*payload).value(), *c.decoded) << c.what;
    } else {
      EXPECT_FALSE(payload.ok()) << c.what;
      EXPECT_NE(payload.error().find(c.reason), std::string::npos) << c.what << ": "
                                                                  << payload.error();
    }
  }
}

// The number that follows `words` in `text`; -1 when the words are not there.
long long number_after(const std::string& text, const std::string& words) {
  const size_t at = text.find(words);
  return at == std::string::npos ? -1 : std::stoll(text.substr(at + words.size()));
}

// A corrupt stream is told where decoding fails: never before the damaged byte, as no byte after
// the one where it fails has been read, and not far after it; and the count decoded by then is
// true, at least what the bytes before the damage decode to.
//
// Over some 13,000 single flipped bytes (each bit, 0xA5, 0xFF) in streams of 0.1 to 1.3 MB of
// kernel_like data, decoding failed a median 280 bytes after the flip, 99% within 2.4 KB, the
// farthest 9.6 KB, never before it; about one flip in 250, each within 11 KB of the stream's
// end, was told as a stream cut short or going on past its size instead. The places here fail
// within 1 KB; a flipped byte can decode to wrong data for a while, so the bound leaves room.
TEST(DecompressPayload, ACorruptStreamIsToldWhereDecodingFails) {
  const std::vector<uint8_t> kernel = test::kernel_like(0xC0000, 9);
  const std::vector<uint8_t> stream = compress_kernel(kernel, EncoderSettings{}).value();
  ASSERT_GT(stream.size(), 3 * kDecodeStep);
  constexpr long long kBound = 4096;
  const size_t step_end = kPayloadHeaderSize + kDecodeStep;  // the first byte of the second step
  struct Case {
    const char* what;
    size_t flipped;  // offset in the stream
  } cases[] = {
      {"the range-coded data's second byte", kPayloadHeaderSize + 1},
      {"early", 1000},
      {"a step's last byte, failing in the next step", step_end - 1},
      {"a step's first byte", step_end},
      {"two steps on", step_end + kDecodeStep + 11},
      {"the middle", stream.size() / 2},
      {"near the end", stream.size() - 3000},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> damaged = stream;
    damaged[c.flipped] ^= 0xA5;
    const Result<std::vector<uint8_t>> decoded = decompress_payload(damaged);
    ASSERT_FALSE(decoded.ok()) << c.what;
    const std::string& error = decoded.error();
    const long long failed_at = number_after(error, "corrupt LZMA data: decoding fails at offset ");
    const long long flipped = static_cast<long long>(c.flipped);
    EXPECT_GE(failed_at, flipped) << c.what << ": " << error;
    EXPECT_LE(failed_at, flipped + kBound) << c.what << ": " << error;

    // What the bytes before the flip decode to, cut there.
    const std::vector<uint8_t> before(stream.begin(), stream.begin() + flipped);
    const std::string cut_error = decompress_payload(before).error();
    const long long decoded_before = number_after(cut_error, ", after ");
    ASSERT_GE(decoded_before, 0) << c.what << ": " << cut_error;
    const long long count = number_after(error, ", after ");
    EXPECT_GE(count, decoded_before) << c.what << ": " << error << "; cut there: " << cut_error;
    EXPECT_LT(count, static_cast<long long>(kernel.size())) << c.what << ": " << error;
  }
}

}  // namespace
}  // namespace marlune::image
