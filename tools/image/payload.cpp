#include "image/payload.hpp"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <lzma/LzmaDec.h>
#include <lzma/LzmaEnc.h>
}

#include "start/link_map.h"

namespace marlune::image {
namespace {

void* sdk_alloc(void*, size_t size) { return size ? std::malloc(size) : nullptr; }
void sdk_free(void*, void* address) { std::free(address); }
ISzAlloc g_alloc = {sdk_alloc, sdk_free};

uint32_t read_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void write_le64(uint8_t* p, uint64_t value) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

PayloadResult failure(std::string reason) { return {{}, std::move(reason)}; }

std::string kernel_too_large(uint64_t size) {
  return "kernel of " + std::to_string(size) + " bytes is larger than " + hex(KERNEL_SIZE_LIMIT) +
         " bytes, the room below the loader's link address";
}

// What every payload must pass: a whole header, a valid properties byte, and a size (when the
// header gives one) that fits below the link address.
std::string check_header(std::span<const uint8_t> stream, PayloadHeader& header) {
  std::optional<PayloadHeader> read = read_payload_header(stream);
  if (!read) return "shorter than its 13-byte header";
  header = *read;
  if (header.properties >= kPropertiesLimit)
    return "properties byte " + std::to_string(header.properties) + " is invalid (must be below 225)";
  if (header.uncompressed_size != kUnknownSize && header.uncompressed_size > KERNEL_SIZE_LIMIT)
    return kernel_too_large(header.uncompressed_size);
  return {};
}

}  // namespace

LzmaProperties LzmaProperties::from_byte(uint8_t byte) {
  return {static_cast<unsigned>(byte % 9), static_cast<unsigned>(byte % 45 / 9),
          static_cast<unsigned>(byte / 45)};
}

std::optional<PayloadHeader> read_payload_header(std::span<const uint8_t> stream) {
  if (stream.size() < kPayloadHeaderSize) return std::nullopt;
  PayloadHeader header;
  header.properties = stream[0];
  header.dictionary_size = read_le32(&stream[1]);
  header.uncompressed_size = read_le32(&stream[5]) | uint64_t{read_le32(&stream[9])} << 32;
  return header;
}

PayloadResult compress_kernel(std::span<const uint8_t> kernel, const EncoderSettings& settings) {
  if (kernel.size() > KERNEL_SIZE_LIMIT) return failure(kernel_too_large(kernel.size()));
  const LzmaProperties& p = settings.properties;
  if (p.lc > 8 || p.lp > 4 || p.pb > 4) return failure("lc must be 0-8, lp and pb 0-4");

  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = settings.level;
  props.dictSize = settings.dictionary_size ? settings.dictionary_size
                                            : static_cast<uint32_t>(kernel.size());
  if (props.dictSize < (1u << 12)) props.dictSize = 1u << 12;  // the encoder's smallest
  props.lc = static_cast<int>(p.lc);
  props.lp = static_cast<int>(p.lp);
  props.pb = static_cast<int>(p.pb);
  props.fb = settings.fast_bytes;
  props.mc = settings.match_cycles;
  props.numThreads = 1;

  // Incompressible data grows by a little; leave room for it.
  std::vector<uint8_t> payload(kPayloadHeaderSize + kernel.size() + kernel.size() / 64 + 4096);
  SizeT props_size = LZMA_PROPS_SIZE;
  SizeT data_size = payload.size() - kPayloadHeaderSize;
  SRes result = LzmaEncode(payload.data() + kPayloadHeaderSize, &data_size, kernel.data(),
                           kernel.size(), &props, payload.data(), &props_size,
                           /*writeEndMark=*/0, nullptr, &g_alloc, &g_alloc);
  if (result != SZ_OK || props_size != LZMA_PROPS_SIZE)
    return failure("the LZMA encoder failed (SDK error " + std::to_string(result) + ")");
  write_le64(&payload[LZMA_PROPS_SIZE], kernel.size());
  payload.resize(kPayloadHeaderSize + data_size);
  return {std::move(payload), {}};
}

PayloadResult decompress_payload(std::span<const uint8_t> payload) {
  PayloadHeader header;
  if (std::string error = check_header(payload, header); !error.empty()) return failure(error);
  const bool size_known = header.uncompressed_size != kUnknownSize;

  CLzmaDec decoder;
  LzmaDec_Construct(&decoder);
  if (LzmaDec_Allocate(&decoder, payload.data(), LZMA_PROPS_SIZE, &g_alloc) != SZ_OK)
    return failure("the LZMA decoder could not be set up");
  LzmaDec_Init(&decoder);

  // An unknown size may decode to at most the limit; one byte more proves it too large.
  const size_t limit = size_known ? header.uncompressed_size : KERNEL_SIZE_LIMIT + size_t{1};
  std::vector<uint8_t> kernel(limit);
  SizeT out_size = limit;
  SizeT in_size = payload.size() - kPayloadHeaderSize;
  ELzmaStatus status;
  SRes result = LzmaDec_DecodeToBuf(&decoder, kernel.data(), &out_size,
                                    payload.data() + kPayloadHeaderSize, &in_size, LZMA_FINISH_ANY,
                                    &status);
  LzmaDec_Free(&decoder, &g_alloc);
  if (result != SZ_OK) return failure("corrupt LZMA data");
  if (status == LZMA_STATUS_NEEDS_MORE_INPUT) return failure("LZMA data cut short");
  if (!size_known) {
    if (status != LZMA_STATUS_FINISHED_WITH_MARK) {
      if (out_size == limit) return failure(kernel_too_large(out_size));
      return failure("size unknown and no end marker: the kernel's size cannot be found");
    }
  } else if (out_size != limit) {
    return failure("LZMA data ends after " + std::to_string(out_size) + " of " +
                   std::to_string(limit) + " bytes");
  }
  kernel.resize(out_size);
  return {std::move(kernel), {}};
}

PayloadResult prepare_lzma_stream(std::span<const uint8_t> stream) {
  PayloadHeader header;
  if (std::string error = check_header(stream, header); !error.empty()) return failure(error);
  std::vector<uint8_t> payload(stream.begin(), stream.end());
  if (header.uncompressed_size == kUnknownSize) {
    PayloadResult kernel = decompress_payload(stream);
    if (!kernel.error.empty()) return kernel;
    write_le64(&payload[LZMA_PROPS_SIZE], kernel.payload.size());
  }
  return {std::move(payload), {}};
}

}  // namespace marlune::image
