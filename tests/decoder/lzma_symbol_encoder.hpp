// A symbol-level LZMA encoder for tests: a range encoder plus the LZMA model, driven one symbol
// at a time. It writes whatever it is told, in any order, including streams that no normal
// encoder writes (a repeated match first, a distance beyond the output, an end marker in any
// coder state), so that tests can show how the loader's decoder meets each of them.
#pragma once

#include <cstdint>
#include <vector>

namespace marlune::test {

class LzmaSymbolEncoder {
 public:
  static constexpr unsigned kMinMatch = 2;
  static constexpr unsigned kMaxMatch = 273;

  LzmaSymbolEncoder(unsigned lc, unsigned lp, unsigned pb);

  // Each symbol returns *this, so a stream reads as one chain of calls.
  LzmaSymbolEncoder& literal(uint8_t byte);
  LzmaSymbolEncoder& literals(const std::vector<uint8_t>& bytes);
  // A match with a new distance (1 = the byte written last) and a length of 2 to 273.
  LzmaSymbolEncoder& match(uint32_t distance, unsigned length);
  // A match at the repeated distance rep0 to rep3 (index 0 to 3), length 2 to 273.
  LzmaSymbolEncoder& rep_match(unsigned index, unsigned length);
  // One byte at distance rep0.
  LzmaSymbolEncoder& short_rep();
  // A match whose distance value is all ones; its length (2 to 273) carries no meaning.
  LzmaSymbolEncoder& end_marker(unsigned length = kMinMatch);

  // Flushes the range encoder and returns the range-coded data, its first byte 0. Call once.
  std::vector<uint8_t> finish();

  // What a decoder that accepts every symbol so far produces. A copy from before the first byte
  // (a symbol that is a data error) makes every later byte unknown: `output_valid()` turns false.
  const std::vector<uint8_t>& output() const { return output_; }
  bool output_valid() const { return output_valid_; }
  unsigned state() const { return state_; }
  uint32_t rep(unsigned index) const { return reps_[index]; }

 private:
  // The range encoder.
  void encode_bit(uint32_t cell, unsigned bit);
  void encode_direct_bits(uint32_t value, unsigned count);
  void shift_low();
  // Bit trees over model cells from `base` (cell base + 1 is the root).
  void encode_tree(uint32_t base, unsigned bits, uint32_t value);
  void encode_reverse_tree(uint32_t base, unsigned bits, uint32_t value);
  void encode_length(uint32_t coder, unsigned length);
  void encode_distance(uint32_t distance_value, unsigned length);
  void encode_match_kind(unsigned is_rep);
  void copy(uint32_t distance, unsigned length);
  unsigned pos_state() const;

  unsigned lc_, lp_, pb_;
  std::vector<uint16_t> cells_;
  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFF;
  uint8_t cache_ = 0;
  uint64_t cache_size_ = 1;
  std::vector<uint8_t> bytes_;

  unsigned state_ = 0;
  uint32_t reps_[4] = {1, 1, 1, 1};
  std::vector<uint8_t> output_;
  bool output_valid_ = true;
};

}  // namespace marlune::test
