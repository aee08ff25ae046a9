#include "image/payload.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <lzma/LzmaDec.h>
#include <lzma/LzmaEnc.h>
}

#include "host/hex.hpp"
#include "start/link_map.h"

namespace marlune::image {
namespace {

void* sdk_alloc(void*, size_t size) { return size ? std::malloc(size) : nullptr; }
void sdk_free(void*, void* address) { std::free(address); }
ISzAlloc g_alloc = {sdk_alloc, sdk_free};

using host::hex;

// Bytes an encoder leaves after the last one the decoder reads. The range coder's flush writes
// five bytes, and the decoder, which starts five bytes ahead, reads every one of them: the SDK's
// encoder (lzma_alone e, and compress_kernel) and xz --format=lzma, from 0 bytes to 4 MiB of
// random, text and zero kernels, with and without an end marker, leave none. So any byte after
// the decoder's last is data past the stated size.
constexpr size_t kFlushBytesLeft = 0;

// No .lzma stream states a size of 2^38 bytes or more (the rule by which xz tells the format
// from other data); a header that does is some other file's first bytes.
constexpr uint64_t kStatedSizeLimit = uint64_t{1} << 38;

// Where a run of the decoder stopped.
struct DecoderStop {
  SRes result = SZ_OK;
  ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
  size_t call_from = 0;  // the last call's bytes, as offsets in the range-coded data
  size_t call_to = 0;
  size_t taken = 0;      // bytes the decoder has taken, as the SDK counts them
  size_t decoded = 0;    // bytes written to the output
};

// The SDK's decoder over one stream's range-coded data, with the output as its dictionary.
class StreamDecoder {
 public:
  StreamDecoder(std::span<const uint8_t> data, uint8_t* output, size_t limit,
                ELzmaFinishMode finish)
      : data_(data), limit_(limit), finish_(finish) {
    LzmaDec_Construct(&decoder_);
    decoder_.dic = output;
    decoder_.dicBufSize = limit;
  }
  ~StreamDecoder() { LzmaDec_FreeProbs(&decoder_, &g_alloc); }
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // From the header's properties byte; false when the SDK refuses them.
  bool set_up(const uint8_t* properties) {
    if (LzmaDec_AllocateProbs(&decoder_, properties, LZMA_PROPS_SIZE, &g_alloc) != SZ_OK)
      return false;
    restart();
    return true;
  }
  void restart() { LzmaDec_Init(&decoder_); }

  // Feeds data[from, to) in calls of `step` bytes (at least one call), until a call fails or
  // ends the decoding, or every byte is taken. The same calls from a restart leave the decoder
  // in the same state.
  DecoderStop feed(size_t from, size_t to, size_t step) {
    DecoderStop stop;
    stop.taken = from;
    do {
      stop.call_from = stop.taken;
      stop.call_to = std::min(to, stop.call_from + step);
      SizeT taken = stop.call_to - stop.call_from;
      stop.result = LzmaDec_DecodeToDic(&decoder_, limit_, data_.data() + stop.call_from, &taken,
                                        finish_, &stop.status);
      stop.taken += taken;  // a call that needs more input has taken all it was given
      stop.decoded = decoder_.dicPos;
    } while (stop.result == SZ_OK && stop.status == LZMA_STATUS_NEEDS_MORE_INPUT &&
             stop.call_to < to);
    return stop;
  }

 private:
  CLzmaDec decoder_;
  std::span<const uint8_t> data_;
  size_t limit_;
  ELzmaFinishMode finish_;
};

uint32_t read_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void write_le64(uint8_t* p, uint64_t value) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

Failure kernel_too_large(uint64_t size) {
  return fail("kernel of %llu bytes is larger than %s bytes, the room below the loader's link "
              "address",
              static_cast<unsigned long long>(size), hex(KERNEL_SIZE_LIMIT).c_str());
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

// What every payload must pass: a whole header, signs of an .lzma stream, and a size (when
// the header gives one) that fits below the link address. The signs are only those that no
// real stream can fail, so that a gzip file or a raw kernel is not taken for one and told a
// size that it never stated.
Result<PayloadHeader> check_payload_header(std::span<const uint8_t> stream) {
  std::optional<PayloadHeader> header = read_payload_header(stream);
  if (!header) return fail("shorter than its 13-byte header");
  if (header->properties >= kPropertiesLimit) {
    return fail("does not look like an .lzma stream: properties byte %u is invalid (must be "
                "below 225)",
                header->properties);
  }
  const bool size_known = header->uncompressed_size != kUnknownSize;
  if (size_known && header->uncompressed_size >= kStatedSizeLimit) {
    return fail("does not look like an .lzma stream: the size it would state, %llu bytes, is "
                "2^38 or more, which no .lzma stream states",
                static_cast<unsigned long long>(header->uncompressed_size));
  }
  // The range encoder's first byte is its cache's first value, 0, which no carry can reach;
  // lzma_alone and xz --format=lzma write it too, and the SDK's decoder takes nothing else.
  if (stream.size() > kPayloadHeaderSize && stream[kPayloadHeaderSize] != 0) {
    return fail("does not look like an .lzma stream: its range-coded data would begin with "
                "0x%02X, where every stream has 0",
                stream[kPayloadHeaderSize]);
  }
  if (size_known && header->uncompressed_size > KERNEL_SIZE_LIMIT)
    return kernel_too_large(header->uncompressed_size);
  return *header;
}

Result<std::vector<uint8_t>> compress_kernel(std::span<const uint8_t> kernel,
                                             const EncoderSettings& settings) {
  if (kernel.size() > KERNEL_SIZE_LIMIT) return kernel_too_large(kernel.size());
  const LzmaProperties& p = settings.properties;
  if (p.lc > 8 || p.lp > 4 || p.pb > 4) return fail("lc must be 0-8, lp and pb 0-4");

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

  std::vector<uint8_t> payload(max_stream_size(kernel.size()));
  SizeT props_size = LZMA_PROPS_SIZE;
  SizeT data_size = payload.size() - kPayloadHeaderSize;
  SRes result = LzmaEncode(payload.data() + kPayloadHeaderSize, &data_size, kernel.data(),
                           kernel.size(), &props, payload.data(), &props_size,
                           /*writeEndMark=*/0, nullptr, &g_alloc, &g_alloc);
  if (result != SZ_OK || props_size != LZMA_PROPS_SIZE)
    return fail("the LZMA encoder failed (SDK error %d)", result);
  write_le64(&payload[LZMA_PROPS_SIZE], kernel.size());
  payload.resize(kPayloadHeaderSize + data_size);
  return payload;
}

Result<std::vector<uint8_t>> decompress_payload(std::span<const uint8_t> payload) {
  Result<PayloadHeader> header = check_payload_header(payload);
  if (!header) return Failure{header.error()};
  const bool size_known = header->uncompressed_size != kUnknownSize;

  // The output is the decoder's dictionary, as on the board: no buffer of the header's
  // dictionary size, which may be up to 4 GiB, is allocated.
  // An unknown size may decode to at most the limit; one byte more proves it too large.
  const size_t limit = size_known ? header->uncompressed_size : KERNEL_SIZE_LIMIT + size_t{1};
  std::vector<uint8_t> kernel(std::max<size_t>(limit, 1));
  const std::span<const uint8_t> data = payload.subspan(kPayloadHeaderSize);
  // With a known size the stream must end there: LZMA_FINISH_END accepts only an end marker or
  // a clean finish after the last byte.
  StreamDecoder decoder(data, kernel.data(), limit, size_known ? LZMA_FINISH_END : LZMA_FINISH_ANY);
  if (!decoder.set_up(payload.data())) return fail("the LZMA decoder could not be set up");
  DecoderStop stop = decoder.feed(0, data.size(), kDecodeStep);
  if (stop.result != SZ_OK) {
    // A failed call tells only that the fault showed within its bytes. A second run stands
    // where the failing call began exactly as the first did; fed a byte a call from there, it
    // fails on the byte whose reading shows the data wrong.
    decoder.restart();
    decoder.feed(0, stop.call_from, kDecodeStep);
    if (DecoderStop exact = decoder.feed(stop.call_from, stop.call_to, 1); exact.result != SZ_OK)
      stop = exact;
  }
  const size_t decoded = stop.decoded;
  const unsigned long long size = limit;
  const unsigned long long offset = kPayloadHeaderSize + stop.taken;  // in the whole stream

  if (stop.result != SZ_OK) {
    // The last byte the failing call was given: no byte after it was read, so the fault lies
    // there or before it.
    const unsigned long long failed_at = kPayloadHeaderSize + stop.call_to - 1;
    if (size_known && decoded == limit) {
      return fail("LZMA data goes on past the stated size of %llu bytes: decoding fails at "
                  "offset %llu",
                  size, failed_at);
    }
    return fail("corrupt LZMA data: decoding fails at offset %llu (the damage is at or before "
                "it), after %zu decoded bytes",
                failed_at, decoded);
  }
  if (stop.status == LZMA_STATUS_NEEDS_MORE_INPUT) {
    if (size_known) {
      return fail("LZMA data cut short at offset %llu, after %zu of %llu bytes", offset, decoded,
                  size);
    }
    return fail("LZMA data cut short at offset %llu, after %zu bytes, with no end marker to "
                "give the unknown size",
                offset, decoded);
  }
  // With the input left over and no marker, the decoder stops only when the output is full.
  if (!size_known && stop.status != LZMA_STATUS_FINISHED_WITH_MARK)
    return kernel_too_large(decoded);
  if (size_known && decoded != limit) {
    return fail("LZMA data ends at offset %llu after %zu of %llu bytes", offset, decoded, size);
  }
  if (data.size() - stop.taken > kFlushBytesLeft) {
    return fail("LZMA data goes on past the stated size of %zu bytes: %zu bytes from offset %llu "
                "are left over",
                decoded, data.size() - stop.taken, offset);
  }
  kernel.resize(decoded);
  return kernel;
}

Result<std::vector<uint8_t>> prepare_lzma_stream(std::span<const uint8_t> stream) {
  Result<std::vector<uint8_t>> kernel = decompress_payload(stream);
  if (!kernel) return kernel;
  std::vector<uint8_t> payload(stream.begin(), stream.end());
  if (read_payload_header(stream)->uncompressed_size == kUnknownSize)
    write_le64(&payload[LZMA_PROPS_SIZE], kernel->size());
  return payload;
}

}  // namespace marlune::image
