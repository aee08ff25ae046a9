// Drives the LZMA SDK's decoder in one call, memory to memory: its input is the range-coded
// data behind the payload header, its output (which is also its dictionary) the kernel's load
// address, its model prob_table. The SDK is version 9.22 (Debian's lzma-dev), used unmodified;
// what this loader wants of it beyond its defaults is set through the decoder's state, whose
// fields (needInitState, tempBuf, state, reps) are internal to that version, so the build
// refuses another:
// - the model is filled here, before the first input byte is read, and the range coder's first
//   byte is not tested;
// - the dictionary size is taken as unbounded, so that a distance is bounded by the output
//   position alone and the SDK never switches to its window checks;
// - the output limit is kernel_size, with LZMA_FINISH_ANY: reaching the limit ends decoding
//   there, in the middle of a match if need be. (LZMA_FINISH_END at the limit can make this
//   version copy all remaining input into its 20-byte look-ahead buffer.)
#include <cstddef>
#include <cstdint>

#include "LzmaDec.h"
#include "loader/payload.h"
#include "start/link_map.h"
#include "start/link_symbols.h"

static_assert(sizeof(CLzmaProb) == PROB_TABLE_CELL_SIZE, "the model's cells are 32-bit words");

namespace {

constexpr uint32_t kCellStart = 1024;     // probability 1/2, in units of 1/2048
constexpr uint32_t kRangeCoderBytes = 5;
constexpr UInt32 kUnboundedDictionary = 0xFFFFFFFF;

}  // namespace

extern "C" bool payload_decode() {
  decoder_settings[3] = reinterpret_cast<uint32_t>(prob_table);

  // The header stage's results, each read once.
  const uint32_t lc = decoder_settings[0];
  const uint32_t lp = decoder_settings[1];
  const uint32_t pb = decoder_settings[2];
  const Byte* input = reinterpret_cast<const Byte*>(payload_cursor);
  const uint32_t input_length = payload_remaining;
  const uint32_t output_length = kernel_size;

  CLzmaDec decoder;
  decoder.prop.lc = lc;
  decoder.prop.lp = lp;
  decoder.prop.pb = pb;
  decoder.prop.dicSize = kUnboundedDictionary;
  decoder.probs = prob_table;
  decoder.dic = reinterpret_cast<Byte*>(KERNEL_LOAD_ADDRESS);
  decoder.dicBufSize = output_length;
  LzmaDec_Init(&decoder);

  // The model's start state: every cell at one half, the coder state 0, all four repeated
  // distances 1.
  const uint32_t cells = PROB_TABLE_FIXED_CELLS + (PROB_TABLE_LITERAL_CELLS << (lc + lp));
  for (uint32_t i = 0; i < cells; ++i) prob_table[i] = kCellStart;
  decoder.state = 0;
  decoder.reps[0] = decoder.reps[1] = decoder.reps[2] = decoder.reps[3] = 1;
  decoder.needInitState = 0;

  // The range coder's five start bytes. The SDK refuses a stream whose first byte is not 0, a
  // byte that the coder shifts out again unused: it is handed a 0 in that byte's place and reads
  // the other four itself.
  if (input_length < kRangeCoderBytes) return false;
  decoder.tempBuf[0] = 0;
  decoder.tempBufSize = 1;

  // One call decodes everything. It stops at the output limit (success), at an end marker
  // (success if the coder's code is then 0, as every encoder leaves it), at a data error, or
  // when the input runs out before a symbol is whole (a data error here: there is no more).
  SizeT input_size = input_length - 1;  // in: available; out: consumed
  ELzmaStatus status;
  const SRes result = LzmaDec_DecodeToDic(&decoder, output_length, input + 1, &input_size,
                                          LZMA_FINISH_ANY, &status);
  return result == SZ_OK && status != LZMA_STATUS_NEEDS_MORE_INPUT;
}
