/*
 * Turns symbols into range-coded LZMA bits while keeping the decoder's view of them: the coder
 * state, the four repeated distances and the output so far. Each symbol method picks model cells
 * from that view, and encode_bit codes a bit and adapts its cell. state_ and output_ change only
 * after a symbol's last bit, because the cell choice depends on both. Completed bytes leave
 * through shift_low, and finish() pushes out the rest.
 */
#include "tests/decoder/lzma_symbol_encoder.hpp"

#include <cassert>

namespace marlune::test {
namespace {

// The model's layout, in cells: the decoder under test addresses the same cells.
constexpr uint32_t kStates = 12;
// Rows have 16 cells whatever pb is; with pb 2 only the first four of each are used.
constexpr uint32_t kPosStatesMax = 16;
constexpr uint32_t kIsMatch = 0;
constexpr uint32_t kIsRep = kIsMatch + kStates * kPosStatesMax;  // 192
constexpr uint32_t kIsRepG0 = kIsRep + kStates;
constexpr uint32_t kIsRepG1 = kIsRepG0 + kStates;
constexpr uint32_t kIsRepG2 = kIsRepG1 + kStates;
constexpr uint32_t kIsRep0Long = kIsRepG2 + kStates;                 // 240
constexpr uint32_t kPosSlot = kIsRep0Long + kStates * kPosStatesMax;  // 432
constexpr uint32_t kSpecPos = kPosSlot + 4 * 64;                      // 688
constexpr uint32_t kAlign = kSpecPos + 128 - 14;                      // 802
constexpr uint32_t kLenCoder = kAlign + 16;                           // 818
// Two choice cells, then 16 low trees from cell 2, 16 middle trees from cell 130 and one high tree
// from cell 258.
constexpr uint32_t kLenCoderCells = 2 + 2 * kPosStatesMax * 8 + 256;  // 514
constexpr uint32_t kRepLenCoder = kLenCoder + kLenCoderCells;         // 1332
constexpr uint32_t kLiteral = kRepLenCoder + kLenCoderCells;          // 1846
// Three trees of 0x100 cells: one for plain coding, and one each for a match bit of 0 and of 1.
constexpr uint32_t kLiteralCoderCells = 0x300;
static_assert(kLiteral == 1846);

constexpr uint32_t kLitStates = 7;
constexpr unsigned kProbBits = 11;
constexpr unsigned kMoveBits = 5;
constexpr uint32_t kTopValue = 1u << 24;
constexpr uint32_t kEndMarkerDistance = 0xFFFFFFFF;

// Literals lead back to state 0 step by step: 7 goes to 4, then 1, then 0.
unsigned after_literal(unsigned s) { return s < 4 ? 0 : s < 10 ? s - 3 : s - 6; }
unsigned after_match(unsigned s) { return s < kLitStates ? 7 : 10; }
unsigned after_rep(unsigned s) { return s < kLitStates ? 8 : 11; }
unsigned after_short_rep(unsigned s) { return s < kLitStates ? 9 : 11; }

// The position slot of a distance value: its top two bits and its bit length.
unsigned pos_slot(uint32_t value) {
  // Small values are their own slots, which also keeps 0 away from __builtin_clz, undefined for
  // it. Value 99 has top bit 6 and a 1 below it, so its slot is 13.
  if (value < 4) return value;
  unsigned bits = 31 - static_cast<unsigned>(__builtin_clz(value));
  return 2 * bits + ((value >> (bits - 1)) & 1);
}

}  // namespace

LzmaSymbolEncoder::LzmaSymbolEncoder(unsigned lc, unsigned lp, unsigned pb)
    : lc_(lc), lp_(lp), pb_(pb), cells_(kLiteral + (kLiteralCoderCells << (lc + lp)), 1024) {
  assert(lc <= 8 && lp <= 4 && pb <= 4);
}

void LzmaSymbolEncoder::encode_bit(uint32_t cell, unsigned bit) {
  uint16_t& p = cells_[cell];
  // The cell holds the chance of a 0 bit in 2048ths, and a 0 takes the lower part of the range.
  // From 1024, a 0 moves the cell to 1056 and a 1 to 992. The shifts stop it between 31 and 2017,
  // so neither part is ever empty.
  const uint32_t bound = (range_ >> kProbBits) * p;
  if (bit == 0) {
    range_ = bound;
    p = static_cast<uint16_t>(p + (((1u << kProbBits) - p) >> kMoveBits));
  } else {
    low_ += bound;
    range_ -= bound;
    p = static_cast<uint16_t>(p - (p >> kMoveBits));
  }
  // Keeps range_ at 24 bits or more, so that the next bound is precise enough; low_ moves up by
  // the same eight bits.
  while (range_ < kTopValue) {
    range_ <<= 8;
    shift_low();
  }
}

void LzmaSymbolEncoder::encode_direct_bits(uint32_t value, unsigned count) {
  while (count--) {
    // Without a model each bit halves the range, highest bit first, and a 1 takes the upper half.
    range_ >>= 1;
    if ((value >> count) & 1) low_ += range_;
    while (range_ < kTopValue) {
      range_ <<= 8;
      shift_low();
    }
  }
}

// Writes the top byte of low once no carry can reach it any more; a run of 0xFF bytes waits
// in cache_size_ until the carry is known.
void LzmaSymbolEncoder::shift_low() {
  // Bit 32 of low_ is the carry. With cache_ 0x12, cache_size_ 3 and a carry, the bytes 0x13,
  // 0x00, 0x00 go out.
  if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
    const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
    uint8_t pending = cache_;
    do {
      bytes_.push_back(static_cast<uint8_t>(pending + carry));
      pending = 0xFF;
    } while (--cache_size_ != 0);
    cache_ = static_cast<uint8_t>(low_ >> 24);
  }
  ++cache_size_;
  low_ = (low_ & 0x00FFFFFF) << 8;
}

void LzmaSymbolEncoder::encode_tree(uint32_t base, unsigned bits, uint32_t value) {
  // The leading 1 makes each prefix a distinct node: value 5 in three bits uses nodes 1, 3 and 6.
  uint32_t node = 1;
  while (bits--) {
    const unsigned bit = (value >> bits) & 1;
    encode_bit(base + node, bit);
    node = (node << 1) | bit;
  }
}

void LzmaSymbolEncoder::encode_reverse_tree(uint32_t base, unsigned bits, uint32_t value) {
  uint32_t node = 1;
  for (unsigned i = 0; i < bits; ++i) {
    // Same node numbering as encode_tree, but the lowest bit goes first.
    const unsigned bit = (value >> i) & 1;
    encode_bit(base + node, bit);
    node = (node << 1) | bit;
  }
}

unsigned LzmaSymbolEncoder::pos_state() const {
  // Counts the bytes before the current symbol: with pb 2, position 13 gives 1.
  return static_cast<unsigned>(output_.size()) & ((1u << pb_) - 1);
}

// Choice, second choice, then the low (0-7), middle (8-15) or high (16-271) tree.
void LzmaSymbolEncoder::encode_length(uint32_t coder, unsigned length) {
  assert(length >= kMinMatch && length <= kMaxMatch);
  // Lengths 2 to 9 use the low tree, 10 to 17 the middle and 18 to 273 the high one, which all
  // position states share.
  const unsigned value = length - kMinMatch;
  if (value < 8) {
    encode_bit(coder, 0);
    encode_tree(coder + 2 + pos_state() * 8, 3, value);
  } else if (value < 16) {
    encode_bit(coder, 1);
    encode_bit(coder + 1, 0);
    encode_tree(coder + 130 + pos_state() * 8, 3, value - 8);
  } else {
    encode_bit(coder, 1);
    encode_bit(coder + 1, 1);
    encode_tree(coder + 258, 8, value - 16);
  }
}

void LzmaSymbolEncoder::encode_distance(uint32_t value, unsigned length) {
  // Lengths 2, 3 and 4 have slot trees of their own; all from 5 up share the fourth.
  const unsigned length_state = length - kMinMatch < 4 ? length - kMinMatch : 3;
  const unsigned slot = pos_slot(value);
  encode_tree(kPosSlot + length_state * 64, 6, slot);
  if (slot < 4) return;
  // The bits below the slot's top two. Value 99 has slot 13, five footer bits, base 96 and
  // remainder 3.
  const unsigned footer_bits = (slot >> 1) - 1;
  const uint32_t base = (2u | (slot & 1)) << footer_bits;
  const uint32_t reduced = value - base;
  if (slot < 14) {
    // Packs the trees of slots 4 to 13 without gaps: slot 4 uses cell 0 of the area, slot 13 ends
    // at cell 113, the last before kAlign.
    encode_reverse_tree(kSpecPos + base - slot - 1, footer_bits, reduced);
  } else {
    encode_direct_bits(reduced >> 4, footer_bits - 4);
    encode_reverse_tree(kAlign, 4, reduced & 15);
  }
}

void LzmaSymbolEncoder::encode_match_kind(unsigned is_rep) {
  encode_bit(kIsMatch + state_ * kPosStatesMax + pos_state(), 1);
  encode_bit(kIsRep + state_, is_rep);
}

void LzmaSymbolEncoder::copy(uint32_t distance, unsigned length) {
  for (unsigned i = 0; i < length; ++i) {
    // output_valid_ never turns true again, and zeros stand in for the unknown bytes so that
    // positions stay right. Reading back bytes just appended lets a length exceed its distance.
    if (distance > output_.size()) output_valid_ = false;
    output_.push_back(output_valid_ ? output_[output_.size() - distance] : 0);
  }
}

LzmaSymbolEncoder& LzmaSymbolEncoder::literal(uint8_t byte) {
  encode_bit(kIsMatch + state_ * kPosStatesMax + pos_state(), 0);
  const uint32_t position = static_cast<uint32_t>(output_.size());
  const unsigned previous = output_.empty() ? 0 : output_.back();
  // The low lp bits of the position and the top lc bits of the previous byte choose the coder.
  // With lc 3, lp 0 and previous byte 0x61, it is coder 3, at cell 1846 + 2304 = 4150.
  const uint32_t coder = kLiteral + kLiteralCoderCells * (((position & ((1u << lp_) - 1)) << lc_) +
                                                          (previous >> (8 - lc_)));
  if (state_ < kLitStates) {
    encode_tree(coder, 8, byte);
  } else {
    // After a match the literal is coded against the byte at rep0, bit by bit while they agree.
    unsigned match_byte = reps_[0] <= position && output_valid_ ? output_[position - reps_[0]] : 0;
    unsigned offset = 0x100;
    unsigned node = 1;
    for (int i = 7; i >= 0; --i) {
      const unsigned bit = (byte >> i) & 1;
      match_byte <<= 1;
      const unsigned match_bit = match_byte & offset;
      encode_bit(coder + offset + match_bit + node, bit);
      node = (node << 1) | bit;
      // offset stays 0x100 while the bits agree; the first difference makes it 0, and the
      // remaining bits use the plain tree.
      offset &= bit ? match_bit : ~match_bit;
    }
  }
  output_.push_back(byte);
  state_ = after_literal(state_);
  return *this;
}

LzmaSymbolEncoder& LzmaSymbolEncoder::literals(const std::vector<uint8_t>& bytes) {
  for (uint8_t byte : bytes) literal(byte);
  return *this;
}

LzmaSymbolEncoder& LzmaSymbolEncoder::match(uint32_t distance, unsigned length) {
  assert(distance >= 1);
  encode_match_kind(0);
  encode_length(kLenCoder, length);
  encode_distance(distance - 1, length);
  reps_[3] = reps_[2];
  reps_[2] = reps_[1];
  reps_[1] = reps_[0];
  reps_[0] = distance;
  state_ = after_match(state_);
  copy(distance, length);
  return *this;
}

LzmaSymbolEncoder& LzmaSymbolEncoder::rep_match(unsigned index, unsigned length) {
  assert(index < 4);
  encode_match_kind(1);
  if (index == 0) {
    encode_bit(kIsRepG0 + state_, 0);
    encode_bit(kIsRep0Long + state_ * kPosStatesMax + pos_state(), 1);
  } else {
    encode_bit(kIsRepG0 + state_, 1);
    if (index == 1) {
      encode_bit(kIsRepG1 + state_, 0);
    } else {
      encode_bit(kIsRepG1 + state_, 1);
      encode_bit(kIsRepG2 + state_, index - 2);
    }
    // The distance used moves to the front; those before it move back by one.
    const uint32_t distance = reps_[index];
    // Index 2 turns {a, b, c, d} into {c, a, b, d}.
    for (unsigned i = index; i > 0; --i) reps_[i] = reps_[i - 1];
    reps_[0] = distance;
  }
  encode_length(kRepLenCoder, length);
  state_ = after_rep(state_);
  copy(reps_[0], length);
  return *this;
}

LzmaSymbolEncoder& LzmaSymbolEncoder::short_rep() {
  encode_match_kind(1);
  encode_bit(kIsRepG0 + state_, 0);
  // The 0 here, where rep_match codes a 1, means one byte with no length following.
  encode_bit(kIsRep0Long + state_ * kPosStatesMax + pos_state(), 0);
  state_ = after_short_rep(state_);
  copy(reps_[0], 1);
  return *this;
}

LzmaSymbolEncoder& LzmaSymbolEncoder::end_marker(unsigned length) {
  encode_match_kind(0);
  encode_length(kLenCoder, length);
  // Passes the value directly, since match() would copy bytes and change the distances. State,
  // distances and output stay as they were, so a symbol coded afterwards continues from them.
  encode_distance(kEndMarkerDistance, length);
  return *this;
}

std::vector<uint8_t> LzmaSymbolEncoder::finish() {
  // Five shifts push out the held byte with its pending run and then the four bytes of low_.
  for (int i = 0; i < 5; ++i) shift_low();
  return std::move(bytes_);
}

}  // namespace marlune::test
