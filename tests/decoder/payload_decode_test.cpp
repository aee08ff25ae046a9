// The decoding call on the emulated board: streams from real encoders, the model's start, the
// output limit, cut and corrupted input, and symbol streams that no normal encoder writes. Every
// call but the multi-MiB one runs with its bounds watched (decoder_bounds.hpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <lzma/LzmaDec.h>
}

#include "image/payload.hpp"
#include "tests/decoder/decoder_on_board.hpp"
#include "tests/decoder/lzma_symbol_encoder.hpp"
#include "tests/decoder/test_streams.hpp"

namespace marlune::test {
namespace {

constexpr uint32_t kHeaderSize = 13;
constexpr uint32_t kPayloadRoom = 1u << 20;

// One board for the streams below: a payload with room for any of them behind a header; each
// test writes its range-coded data behind the header and sets the decoder's inputs itself.
DecoderOnBoard& shared_board() {
  static DecoderOnBoard board(lzma_stream(0x5D, 1u << 16, 0, std::vector<uint8_t>(kPayloadRoom)));
  return board;
}

struct Stream {
  uint8_t properties;
  std::vector<uint8_t> data;  // range-coded
};

// The header stage's results for a stream written behind the header.
VariableArea inputs_for(const Stream& s, uint32_t kernel_size) {
  const image::LzmaProperties p = image::LzmaProperties::from_byte(s.properties);
  VariableArea v = shared_board().header_results();
  v.payload_remaining = static_cast<uint32_t>(s.data.size());
  v.lc = p.lc;
  v.lp = p.lp;
  v.pb = p.pb;
  v.kernel_size = kernel_size;
  return v;
}

Decoded decode(const Stream& s, uint32_t kernel_size) {
  DecoderOnBoard& board = shared_board();
  EXPECT_EQ(board.error(), "");
  EXPECT_LE(s.data.size(), kPayloadRoom);
  board.loader().write(board.header_results().payload_cursor, s.data);
  return board.decode(inputs_for(s, kernel_size));
}

Stream range_coded(const std::vector<uint8_t>& payload) {
  EXPECT_GE(payload.size(), kHeaderSize);
  return {payload[0], {payload.begin() + kHeaderSize, payload.end()}};
}

// The kernel's bytes: `expected` at the load address and nothing written behind it.
testing::AssertionResult holds(const Decoded& d, const std::vector<uint8_t>& expected) {
  if (d.kernel.size() < expected.size())
    return testing::AssertionFailure() << "only " << d.kernel.size() << " bytes read back";
  for (size_t i = 0; i < d.kernel.size(); ++i) {
    const uint8_t want = i < expected.size() ? expected[i] : kUnwritten;
    if (d.kernel[i] != want)
      return testing::AssertionFailure() << "byte " << i << " of " << expected.size() << " is "
                                         << int{d.kernel[i]} << ", not " << int{want};
  }
  return testing::AssertionSuccess();
}

// For a data error after an unknown number of bytes: a prefix of `kernel` in place, then
// nothing written.
testing::AssertionResult holds_prefix_of(const Decoded& d, const std::vector<uint8_t>& kernel) {
  size_t written = 0;
  while (written < kernel.size() && written < d.kernel.size() && d.kernel[written] == kernel[written])
    ++written;
  for (size_t i = written; i < d.kernel.size(); ++i)
    if (d.kernel[i] != kUnwritten)
      return testing::AssertionFailure() << "byte " << i << " written after a correct prefix of "
                                         << written << " bytes";
  return testing::AssertionSuccess();
}

void expect_in_bounds(const Decoded& d) {
  EXPECT_EQ(d.stray_reads, 0u) << "reads outside the input, the kernel, the table and the stack";
  EXPECT_EQ(d.stray_writes, 0u) << "writes outside the kernel, the table and the stack";
}

#define EXPECT_OUTCOME(d, expected)                                                      \
  EXPECT_EQ(outcome_name((d).outcome), outcome_name(expected))                           \
      << "stopped: " << board::stop_reason_name((d).stop.reason) << " at 0x" << std::hex \
      << (d).stop.pc << std::dec << " after " << (d).stop.instructions << " instructions"

// ---------------------------------------------------------------------------------------------
// Real encoders.

const std::vector<uint8_t>& test_kernel() {
  static const std::vector<uint8_t> kernel = kernel_like(48 * 1024, 3);
  return kernel;
}

std::vector<uint8_t> sdk_encoder(uint8_t properties) {
  image::EncoderSettings settings;
  settings.properties = image::LzmaProperties::from_byte(properties);
  Result<std::vector<uint8_t>> payload = image::compress_kernel(test_kernel(), settings);
  EXPECT_EQ(payload.error(), "");
  return payload.value();
}

// A .lzma stream from a command-line encoder; a header that says "size unknown" gets the size.
std::vector<uint8_t> tool(const std::vector<std::string>& argv) {
  const std::vector<uint8_t> stream = through_tool(argv, test_kernel());
  EXPECT_FALSE(stream.empty()) << argv[0];
  Result<std::vector<uint8_t>> payload = image::prepare_lzma_stream(stream);
  EXPECT_EQ(payload.error(), "") << argv[0];
  return payload.value();
}

struct EncoderCase {
  const char* name;
  std::function<std::vector<uint8_t>()> encode;
  uint8_t properties;
  bool end_marker;
};

void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.name; }

std::vector<EncoderCase> encoder_cases() {
  return {
      {"SdkProperties0", [] { return sdk_encoder(0); }, 0, false},
      {"SdkProperties8", [] { return sdk_encoder(8); }, 8, false},
      {"SdkProperties45", [] { return sdk_encoder(45); }, 45, false},
      {"SdkProperties93", [] { return sdk_encoder(93); }, 93, false},
      {"SdkProperties109", [] { return sdk_encoder(109); }, 109, false},
      {"SdkProperties224", [] { return sdk_encoder(224); }, 224, false},
      {"Xz", [] { return tool({"xz", "--format=lzma", "-c", "IN"}); }, 93, true},
      {"XzLc0Lp0Pb0", [] { return tool({"xz", "--format=lzma", "--lzma1=preset=6,lc=0,lp=0,pb=0", "-c", "IN"}); },
       0, true},
      {"XzLc1Lp2Pb2", [] { return tool({"xz", "--format=lzma", "--lzma1=preset=6,lc=1,lp=2,pb=2", "-c", "IN"}); },
       109, true},
      {"LzmaAlone", [] { return tool({"lzma_alone", "e", "IN", "OUT"}); }, 93, false},
      {"LzmaAloneEos", [] { return tool({"lzma_alone", "e", "IN", "OUT", "-eos"}); }, 93, true},
      {"LzmaAloneLc8Lp4Pb4Eos",
       [] { return tool({"lzma_alone", "e", "IN", "OUT", "-lc8", "-lp4", "-pb4", "-eos"}); }, 224, true},
      {"LzmaAloneLc0Lp0Pb0", [] { return tool({"lzma_alone", "e", "IN", "OUT", "-lc0", "-lp0", "-pb0"}); }, 0,
       false},
  };
}

class RealEncoder : public testing::TestWithParam<EncoderCase> {};

INSTANTIATE_TEST_SUITE_P(Streams, RealEncoder, testing::ValuesIn(encoder_cases()),
                         [](const testing::TestParamInfo<EncoderCase>& info) { return info.param.name; });

// The whole kernel at the header's size; with a larger size, an end marker ends decoding early
// with success and no marker means the input runs out (a data error); a smaller size is a cut
// with success.
TEST_P(RealEncoder, DecodesToTheKernelAtAnySize) {
  const EncoderCase& c = GetParam();
  const std::vector<uint8_t> kernel = test_kernel();
  const Stream s = range_coded(c.encode());
  ASSERT_EQ(s.properties, c.properties);
  const uint32_t size = static_cast<uint32_t>(kernel.size());

  Decoded d = decode(s, size);
  EXPECT_OUTCOME(d, Outcome::success);
  EXPECT_TRUE(holds(d, kernel));
  expect_in_bounds(d);

  // A header size beyond the stream's content: an end marker ends decoding at the kernel's
  // end; without one the decoder takes the coder's final bytes for more symbols, and may write
  // some of them below the header's size, until the input runs out.
  d = decode(s, size + 100);
  EXPECT_OUTCOME(d, c.end_marker ? Outcome::success : Outcome::data_error);
  if (c.end_marker) {
    EXPECT_TRUE(holds(d, kernel));
  } else {
    EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), d.kernel.begin()));
  }
  expect_in_bounds(d);

  for (uint32_t cut : {1u, 1000u, size / 3, size - 1}) {
    d = decode(s, cut);
    EXPECT_OUTCOME(d, Outcome::success) << "cut at " << cut;
    EXPECT_TRUE(holds(d, {kernel.begin(), kernel.begin() + cut})) << "cut at " << cut;
    expect_in_bounds(d);
  }
}

// The range coder's first byte is shifted out unused: any value decodes the same.
TEST(DecodeInput, FirstByteIsNotTested) {
  Stream s = range_coded(sdk_encoder(93));
  ASSERT_EQ(s.data[0], 0);
  for (uint8_t first : {0x01, 0x80, 0xFF}) {
    s.data[0] = first;
    const Decoded d = decode(s, static_cast<uint32_t>(test_kernel().size()));
    EXPECT_OUTCOME(d, Outcome::success) << "first byte " << int{first};
    EXPECT_TRUE(holds(d, test_kernel())) << "first byte " << int{first};
  }
}

// The input bytes that decoding the whole kernel takes in, as the SDK's decoder on the host
// counts them: the last is the one the range coder takes in after the last symbol, if it needs
// one.
uint32_t input_needed(const Stream& s, uint32_t kernel_size) {
  const HostDecoded d = host_decode(s.properties, s.data, kernel_size);
  EXPECT_EQ(d.result, SZ_OK);
  return static_cast<uint32_t>(d.input_used);
}

// Cut anywhere before the last byte decoding needs, the input runs out: a data error with the
// bytes decoded so far in place and nothing after them. From that byte on, success; bytes
// behind it are never read.
TEST(DecodeInput, CutInputIsADataErrorWithTheBytesBeforeTheCutInPlace) {
  const std::vector<uint8_t> kernel = kernel_like(16 * 1024, 5);
  Result<std::vector<uint8_t>> payload = image::compress_kernel(kernel, {});
  ASSERT_EQ(payload.error(), "");
  const Stream full = range_coded(payload.value());
  const uint32_t size = static_cast<uint32_t>(kernel.size());
  const uint32_t needed = input_needed(full, size);
  ASSERT_LE(needed, full.data.size());

  // With more input behind the stream, nothing behind that byte is read.
  {
    board::Board& b = shared_board().loader().board();
    const uint32_t input = shared_board().header_results().payload_cursor;
    const board::WatchId unneeded =
        b.watch_reads(input + needed, input + kPayloadRoom, board::WatchMode::count);
    Stream longer = full;
    longer.data.resize(full.data.size() + 64, 0xC3);
    EXPECT_OUTCOME(decode(longer, size), Outcome::success);
    EXPECT_EQ(b.watch_hits(unneeded), 0u) << "input read after the last byte decoding needs";
    b.unwatch(unneeded);
  }

  std::vector<uint32_t> cuts = {0, 1, 4, 5, 6};
  for (uint32_t cut = 7; cut < needed; cut += needed / 40) cuts.push_back(cut);
  for (uint32_t cut = needed - 25; cut <= full.data.size(); ++cut) cuts.push_back(cut);
  for (uint32_t cut : cuts) {
    Stream s = full;
    s.data.resize(cut);
    const Decoded d = decode(s, size);
    EXPECT_OUTCOME(d, cut < needed ? Outcome::data_error : Outcome::success) << "cut at " << cut;
    if (cut < needed) {
      EXPECT_TRUE(holds_prefix_of(d, kernel)) << "cut at " << cut;
    } else {
      EXPECT_TRUE(holds(d, kernel)) << "cut at " << cut;
    }
    expect_in_bounds(d);
  }
}

// A kernel of several MiB through the whole path: the header stage, then the decoder, with
// the instruction count per output byte printed for the record.
TEST(DecodeKernel, MultiMebibyteKernel) {
  const std::vector<uint8_t> kernel = kernel_like(3 * 1024 * 1024, 11);
  Result<std::vector<uint8_t>> payload = image::compress_kernel(kernel, {});
  ASSERT_EQ(payload.error(), "");
  DecoderOnBoard board(payload.value());
  ASSERT_EQ(board.error(), "");
  const Decoded d = board.decode(board.header_results(), 0, false);
  EXPECT_OUTCOME(d, Outcome::success);
  EXPECT_TRUE(holds(d, kernel));
  std::printf("decoded %zu bytes from %zu in %llu instructions: %.1f per output byte\n",
              kernel.size(), payload->size() - kHeaderSize,
              static_cast<unsigned long long>(d.instructions),
              static_cast<double>(d.instructions) / static_cast<double>(kernel.size()));
}

// ---------------------------------------------------------------------------------------------
// The model's start and the decoder's set-up.

struct ModelCase {
  uint8_t properties;
  uint32_t input_length;
  Outcome outcome;
};

void PrintTo(const ModelCase& c, std::ostream* os) {
  *os << "properties " << int{c.properties} << ", " << c.input_length << " input bytes";
}

class ModelStart : public testing::TestWithParam<ModelCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, ModelStart,
                         testing::Values(ModelCase{0, 5, Outcome::success},
                                         ModelCase{109, 5, Outcome::success},
                                         ModelCase{224, 5, Outcome::success},
                                         ModelCase{109, 4, Outcome::data_error},
                                         ModelCase{109, 0, Outcome::data_error}),
                         [](const testing::TestParamInfo<ModelCase>& info) {
                           return "Properties" + std::to_string(info.param.properties) + "Input" +
                                  std::to_string(info.param.input_length);
                         });

// With kernel_size 0 no symbol is decoded, so the table's writes are its start alone: exactly
// 1846 + 768 << (lc + lp) cells set to 1024 as aligned words, the first cell first, and only
// then the input read; fewer than five input bytes are a data error. Nothing is written to the
// kernel.
TEST_P(ModelStart, SetsEveryCellBeforeReadingInput) {
  const ModelCase& c = GetParam();
  DecoderOnBoard& board = shared_board();
  board::Board& b = board.loader().board();
  const image::LzmaProperties p = image::LzmaProperties::from_byte(c.properties);
  const uint32_t cells = prob_table_cells(p.lc, p.lp);
  const uint32_t table = board.loader().prob_table();
  ASSERT_TRUE(b.fill(table, 4 * (cells + 16), 0xEE));

  const Stream s{c.properties, std::vector<uint8_t>(c.input_length, 0)};
  const uint32_t input = board.header_results().payload_cursor;
  const bool record = cells < 10000;
  const board::WatchId table_writes = b.watch_writes(table, table + 4 * (cells + 16),
                                                     record ? board::WatchMode::record : board::WatchMode::count);
  const board::WatchId input_reads = b.watch_reads(input, input + kPayloadRoom);
  const Decoded d = decode(s, 0);
  const uint64_t table_write_count = b.watch_hits(table_writes);
  b.unwatch(table_writes);
  b.unwatch(input_reads);

  EXPECT_OUTCOME(d, c.outcome);
  EXPECT_TRUE(holds(d, {}));
  expect_in_bounds(d);
  EXPECT_EQ(table_write_count, cells);
  const std::vector<uint8_t> after = board.loader().read(table, 4 * (cells + 16));
  for (uint32_t i = 0; i < cells; ++i) {
    const uint32_t cell = after[4 * i] | after[4 * i + 1] << 8 | after[4 * i + 2] << 16 | uint32_t{after[4 * i + 3]} << 24;
    ASSERT_EQ(cell, 1024u) << "cell " << i;
  }
  for (uint32_t i = 4 * cells; i < after.size(); ++i) ASSERT_EQ(after[i], 0xEE) << "past the table";

  if (!record) return;
  uint32_t next_cell = table;
  uint64_t last_table_write = 0;
  for (const board::MemoryAccess& a : b.memory_accesses()) {
    if (a.watch == table_writes) {
      EXPECT_EQ(a.address, next_cell);
      EXPECT_EQ(a.size, 4u);
      next_cell += 4;
      last_table_write = a.sequence;
    } else if (a.watch == input_reads) {
      EXPECT_GT(a.sequence, last_table_write) << "input read before the table was set";
    }
  }
}

// The set-up reads lc, lp, pb, the cursor, the count and kernel_size once each, stores the
// table's address in the fourth word of decoder_settings, and touches no other variable.
TEST(DecoderSetUp, ReadsEachInputOnceAndStoresOnlyTheTableAddress) {
  DecoderOnBoard& board = shared_board();
  board::Board& b = board.loader().board();
  const uint32_t var = board.loader().variable_area();
  const board::WatchId reads = b.watch_reads(var, var + 32);
  const board::WatchId writes = b.watch_writes(var, var + 32);
  const Decoded d = decode(range_coded(sdk_encoder(93)), static_cast<uint32_t>(test_kernel().size()));
  b.unwatch(reads);
  b.unwatch(writes);
  EXPECT_OUTCOME(d, Outcome::success);

  std::vector<uint32_t> read_count(8), write_count(8);
  for (const board::MemoryAccess& a : b.memory_accesses()) {
    if (a.watch != reads && a.watch != writes) continue;
    ASSERT_EQ(a.size, 4u);
    (a.is_write ? write_count : read_count)[(a.address - var) / 4]++;
    if (a.is_write) {
      EXPECT_EQ(a.value, board.loader().prob_table());
    }
  }
  //                                      remaining cursor lc lp pb table size load
  EXPECT_EQ(read_count, (std::vector<uint32_t>{1, 1, 1, 1, 1, 0, 1, 0}));
  EXPECT_EQ(write_count, (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(board.loader().read_word(var + 20), board.loader().prob_table());
}

// ---------------------------------------------------------------------------------------------
// Symbol streams that no normal encoder writes.

struct SymbolCase {
  const char* name;
  std::function<void(LzmaSymbolEncoder&)> symbols;
  Outcome outcome;
  std::vector<uint8_t> kernel;  // the bytes in place afterwards
  bool add_end_marker = true;
};

void PrintTo(const SymbolCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> random_bytes(size_t count) {
  std::mt19937 random(9);
  std::vector<uint8_t> out(count);
  for (uint8_t& byte : out) byte = static_cast<uint8_t>(random());
  return out;
}

std::vector<uint8_t> with(std::vector<uint8_t> head, const std::vector<uint8_t>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

std::vector<SymbolCase> symbol_cases() {
  const std::vector<uint8_t> r = random_bytes(5000);
  return {
      {"ShortRepFirst", [](auto& e) { e.short_rep(); }, Outcome::data_error, {}},
      {"ShortRepAfterOneLiteral", [](auto& e) { e.literal('x').short_rep(); }, Outcome::success,
       bytes("xx")},
      {"Rep0First", [](auto& e) { e.rep_match(0, 5); }, Outcome::data_error, {}},
      {"Rep1First", [](auto& e) { e.rep_match(1, 2); }, Outcome::data_error, {}},
      {"Rep3First", [](auto& e) { e.rep_match(3, 2); }, Outcome::data_error, {}},
      {"Rep0AtPosition1", [](auto& e) { e.literal('y').rep_match(0, 4); }, Outcome::success,
       bytes("yyyyy")},
      {"MatchFirst", [](auto& e) { e.match(1, 2); }, Outcome::data_error, {}},
      {"Distance2AfterTwoLiterals", [](auto& e) { e.literals(bytes("ab")).match(2, 3); },
       Outcome::success, bytes("ababa")},
      {"Distance3AfterTwoLiterals", [](auto& e) { e.literals(bytes("ab")).match(3, 2); },
       Outcome::data_error, bytes("ab")},
      {"Rep1AfterTwoLiterals", [](auto& e) { e.literals(bytes("ab")).rep_match(1, 3); },
       Outcome::success, bytes("abbbb")},
      {"LongDistanceBeyondOutput", [r](auto& e) { e.literals(r).match(5001, 2); },
       Outcome::data_error, r},
      {"LongDistanceToFirstByte", [r](auto& e) { e.literals(r).match(5000, 3); },
       Outcome::success, with(r, {r[0], r[1], r[2]})},
      {"EndMarkerFirst", [](auto& e) { e.end_marker(); }, Outcome::success, {}, false},
      {"EndMarkerWithLongLength", [](auto& e) { e.literal('z').end_marker(273); },
       Outcome::success, bytes("z"), false},
      // The coder's code is not 0 after a marker with more symbols behind it.
      {"EndMarkerBeforeMoreSymbols", [](auto& e) { e.literal('z').end_marker().literal('w'); },
       Outcome::data_error, bytes("z")},
  };
}

class SymbolStream : public testing::TestWithParam<SymbolCase> {};

INSTANTIATE_TEST_SUITE_P(Streams, SymbolStream, testing::ValuesIn(symbol_cases()),
                         [](const testing::TestParamInfo<SymbolCase>& info) { return info.param.name; });

// kernel_size leaves room behind the stream's content, so a stream ends on its error, its end
// marker, or its input running out after the last symbol.
TEST_P(SymbolStream, DecodesAsTheMethodSays) {
  const SymbolCase& c = GetParam();
  LzmaSymbolEncoder encoder(3, 0, 2);
  c.symbols(encoder);
  if (c.add_end_marker) encoder.end_marker();
  const Stream s{properties_byte(3, 0, 2), encoder.finish()};
  const Decoded d = decode(s, static_cast<uint32_t>(encoder.output().size()) + 100);
  EXPECT_OUTCOME(d, c.outcome);
  EXPECT_TRUE(holds(d, c.kernel));
  expect_in_bounds(d);
}

// The header's dictionary size plays no part: through the header stage, a distance beyond it
// but within the output decodes.
TEST(SymbolStream, DistanceBeyondTheHeadersDictionarySize) {
  const std::vector<uint8_t> r = random_bytes(5000);
  LzmaSymbolEncoder encoder(3, 0, 2);
  encoder.literals(r).match(4500, 10);
  const uint32_t size = static_cast<uint32_t>(encoder.output().size());
  const std::vector<uint8_t> data = encoder.finish();
  for (uint32_t dictionary : {0u, 4096u}) {
    DecoderOnBoard board(lzma_stream(properties_byte(3, 0, 2), dictionary, size, data));
    ASSERT_EQ(board.error(), "");
    const Decoded d = board.decode();
    EXPECT_OUTCOME(d, Outcome::success) << "dictionary size " << dictionary;
    EXPECT_TRUE(holds(d, encoder.output())) << "dictionary size " << dictionary;
    expect_in_bounds(d);
  }
}

// An end marker in each of the twelve coder states, with lengths other than 2 as well: success,
// and nothing written from there up to kernel_size.
struct StatePath {
  unsigned state;
  std::function<void(LzmaSymbolEncoder&)> symbols;
};

void PrintTo(const StatePath& c, std::ostream* os) { *os << "state " << c.state; }

std::vector<StatePath> state_paths() {
  auto lit = [](LzmaSymbolEncoder& e) { e.literal('q'); };
  auto match = [](LzmaSymbolEncoder& e) { e.match(1, 3); };
  auto rep = [](LzmaSymbolEncoder& e) { e.rep_match(0, 2); };
  auto short_rep = [](LzmaSymbolEncoder& e) { e.short_rep(); };
  using Step = std::function<void(LzmaSymbolEncoder&)>;
  auto path = [](std::vector<Step> steps) {
    return [steps](LzmaSymbolEncoder& e) {
      for (const Step& step : steps) step(e);
    };
  };
  return {
      {0, path({})},
      {1, path({lit, match, lit, lit})},
      {2, path({lit, rep, lit, lit})},
      {3, path({lit, short_rep, lit, lit})},
      {4, path({lit, match, lit})},
      {5, path({lit, rep, lit})},
      {6, path({lit, short_rep, lit})},
      {7, path({lit, match})},
      {8, path({lit, rep})},
      {9, path({lit, short_rep})},
      {10, path({lit, match, match})},
      {11, path({lit, match, rep})},
  };
}

class EndMarker : public testing::TestWithParam<StatePath> {};

INSTANTIATE_TEST_SUITE_P(States, EndMarker, testing::ValuesIn(state_paths()),
                         [](const testing::TestParamInfo<StatePath>& info) {
                           return "State" + std::to_string(info.param.state);
                         });

TEST_P(EndMarker, EndsDecodingWithSuccessInEveryState) {
  const StatePath& c = GetParam();
  for (unsigned length : {2u, 9u, 30u, 273u}) {
    LzmaSymbolEncoder encoder(3, 0, 2);
    encoder.literals(bytes("abc"));
    c.symbols(encoder);
    ASSERT_EQ(encoder.state(), c.state);
    encoder.end_marker(length);
    const Stream s{properties_byte(3, 0, 2), encoder.finish()};
    const Decoded d = decode(s, static_cast<uint32_t>(encoder.output().size()) + 1000);
    EXPECT_OUTCOME(d, Outcome::success) << "length " << length;
    EXPECT_TRUE(holds(d, encoder.output())) << "length " << length;
    expect_in_bounds(d);
  }
}

// An end marker behind the kernel_size-th byte is never decoded: a marker that would be a data
// error there (its coder's code not 0, see below) changes nothing.
TEST(EndMarker, BehindTheLastByteIsNeverDecoded) {
  LzmaSymbolEncoder encoder(3, 0, 2);
  encoder.literals(bytes("abcabc")).match(3, 10);
  const uint32_t size = static_cast<uint32_t>(encoder.output().size());
  encoder.end_marker();
  Stream s{properties_byte(3, 0, 2), encoder.finish()};
  s.data.back() ^= 0x01;
  const Decoded d = decode(s, size);
  EXPECT_OUTCOME(d, Outcome::success);
  EXPECT_TRUE(holds(d, encoder.output()));
}

// After an end marker the coder's code must be 0, as every encoder leaves it; a stream whose
// last byte is changed behind its marker is a data error, its bytes in place.
TEST(EndMarker, WithTheCodeNotZeroIsADataError) {
  LzmaSymbolEncoder encoder(3, 0, 2);
  encoder.literals(bytes("abcabc")).match(3, 10);
  encoder.end_marker();
  Stream s{properties_byte(3, 0, 2), encoder.finish()};
  const uint32_t needed = input_needed(s, static_cast<uint32_t>(encoder.output().size()) + 1);
  ASSERT_LE(needed, s.data.size());
  s.data[needed - 1] ^= 0x01;
  const Decoded d = decode(s, static_cast<uint32_t>(encoder.output().size()) + 100);
  EXPECT_OUTCOME(d, Outcome::data_error);
  EXPECT_TRUE(holds(d, encoder.output()));
  expect_in_bounds(d);
}

// The output limit may fall inside a match: the match's rest is dropped, with success.
TEST(OutputLimit, CutsAMatchShort) {
  LzmaSymbolEncoder encoder(3, 0, 2);
  encoder.literals(bytes("abc")).match(3, 20).literals(bytes("tail"));
  encoder.end_marker();
  const Stream s{properties_byte(3, 0, 2), encoder.finish()};
  for (uint32_t size : {4u, 10u, 22u, 23u}) {
    const Decoded d = decode(s, size);
    EXPECT_OUTCOME(d, Outcome::success) << "size " << size;
    EXPECT_TRUE(holds(d, {encoder.output().begin(), encoder.output().begin() + size}))
        << "size " << size;
    expect_in_bounds(d);
  }
}

}  // namespace
}  // namespace marlune::test
