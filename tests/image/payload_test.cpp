// Making payloads: compressing raw kernels, taking ready .lzma streams, and what is refused.
#include "image/payload.hpp"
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

std::vector<uint8_t> header(uint8_t properties, uint32_t dictionary, uint64_t size) {
  std::vector<uint8_t> h = {properties};
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(dictionary >> (8 * i)));
  for (int i = 0; i < 8; ++i) h.push_back(static_cast<uint8_t>(size >> (8 * i)));
  return h;
}

TEST(CompressKernel, HeaderCarriesPropertiesDictionaryAndSize) {
  const std::vector<uint8_t> kernel = test::kernel_like(300000, 1);
  PayloadResult payload = compress_kernel(kernel, EncoderSettings{});
  ASSERT_EQ(payload.error, "");
  std::optional<PayloadHeader> h = read_payload_header(payload.payload);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->properties, 0x6D) << "lc 1, lp 2, pb 2 by default";
  EXPECT_GE(h->dictionary_size, kernel.size()) << "a dictionary as large as the kernel";
  EXPECT_EQ(h->uncompressed_size, kernel.size());
  EXPECT_LT(payload.payload.size(), kernel.size() / 2);

  PayloadResult back = decompress_payload(payload.payload);
  ASSERT_EQ(back.error, "");
  EXPECT_EQ(back.payload, kernel);
}

TEST(CompressKernel, OtherPropertiesAndEmptyKernel) {
  const std::vector<uint8_t> kernel = test::kernel_like(5000, 2);
  EncoderSettings settings;
  settings.properties = {8, 4, 4};
  PayloadResult payload = compress_kernel(kernel, settings);
  ASSERT_EQ(payload.error, "");
  EXPECT_EQ(payload.payload[0], 224);
  EXPECT_EQ(decompress_payload(payload.payload).payload, kernel);

  PayloadResult empty = compress_kernel({}, EncoderSettings{});
  ASSERT_EQ(empty.error, "");
  EXPECT_EQ(read_payload_header(empty.payload)->uncompressed_size, 0u);
}

TEST(CompressKernel, RefusesAKernelLargerThanTheRoomBelowTheLinkAddress) {
  std::vector<uint8_t> kernel(0x01FFF001);
  PayloadResult payload = compress_kernel(kernel, EncoderSettings{});
  EXPECT_NE(payload.error.find("larger than 0x1FFF000"), std::string::npos) << payload.error;
}

TEST(PrepareLzmaStream, SizeUnknownGetsTheRealSize) {
  const std::vector<uint8_t> kernel = test::kernel_like(123457, 3);
  const std::vector<uint8_t> stream = test::through_tool({"xz", "--format=lzma", "-6", "-c"}, kernel);
  ASSERT_EQ(read_payload_header(stream)->uncompressed_size, kUnknownSize) << "xz writes size unknown";
  PayloadResult payload = prepare_lzma_stream(stream);
  ASSERT_EQ(payload.error, "");
  EXPECT_EQ(read_payload_header(payload.payload)->uncompressed_size, kernel.size());
  EXPECT_TRUE(std::equal(stream.begin() + 13, stream.end(), payload.payload.begin() + 13))
      << "only the size field changes";
  EXPECT_EQ(decompress_payload(payload.payload).payload, kernel);
}

TEST(PrepareLzmaStream, AKnownSizeIsTakenAsItIs) {
  const std::vector<uint8_t> kernel = test::kernel_like(40000, 4);
  const std::vector<uint8_t> stream = test::through_tool({"lzma_alone", "e", "IN", "OUT"}, kernel);
  PayloadResult payload = prepare_lzma_stream(stream);
  ASSERT_EQ(payload.error, "");
  EXPECT_EQ(payload.payload, stream);
}

TEST(PrepareLzmaStream, Refusals) {
  std::vector<uint8_t> no_end_marker = header(0x5D, 1 << 16, kUnknownSize);
  no_end_marker.insert(no_end_marker.end(), {0, 0x41, 0x10, 0x0A, 0xE0, 0x6F, 0xFF, 0xC0});
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    const char* reason;
  } cases[] = {
      {"empty", {}, "shorter than its 13-byte header"},
      {"12 bytes", std::vector<uint8_t>(12, 0), "shorter than its 13-byte header"},
      {"properties 225", header(225, 0, 10), "properties byte 225 is invalid"},
      {"properties 255", header(255, 0, 10), "properties byte 255 is invalid"},
      {"size over the limit", header(0x5D, 0, 0x01FFF001), "larger than 0x1FFF000"},
      {"size with a high half", header(0x5D, 0, 0x100000010ull), "larger than 0x1FFF000"},
      {"size unknown, no end marker", no_end_marker, ""},
  };
  for (const Case& c : cases) {
    PayloadResult payload = prepare_lzma_stream(c.stream);
    EXPECT_NE(payload.error, "") << c.what;
    EXPECT_NE(payload.error.find(c.reason), std::string::npos) << c.what << ": " << payload.error;
    EXPECT_TRUE(payload.payload.empty()) << c.what;
  }
}

}  // namespace
}  // namespace marlune::image
