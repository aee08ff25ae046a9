// The payload's 13-byte header (.lzma format): properties byte, dictionary size, uncompressed
// size, all little-endian. Read one byte at a time from the start of the payload.
#include <cstdint>

#include "loader/halt.h"
#include "loader/messages.h"
#include "loader/payload.h"
#include "start/link_map.h"
#include "start/link_symbols.h"

namespace {

// lc + 9 * lp + 45 * pb: 9 values of lc, 5 of lp, 5 of pb.
constexpr uint32_t kLcValues = 9;
constexpr uint32_t kLcLpValues = kLcValues * 5;
constexpr uint32_t kPropertiesLimit = kLcLpValues * 5;

constexpr uint32_t kPropertiesAndDictionaryBytes = 5;
constexpr uint32_t kSizeHalfBytes = 4;

// Variable-area stores are volatile so that each lands at once and in the order written: after a
// halt, the variable area shows exactly how far the header stage got.
template <typename T>
void store(T& word, T value) {
  *static_cast<volatile T*>(&word) = value;
}

}  // namespace

// Kept out of line: the header stage reads through this one routine, 13 calls.
extern "C" [[gnu::noinline]] uint32_t payload_read_byte() {
  const std::byte* cursor = payload_cursor;
  const uint32_t byte = static_cast<uint32_t>(*cursor);
  store(payload_remaining, payload_remaining - 1);
  store(payload_cursor, cursor + 1);
  return byte;
}

extern "C" void payload_read_header() {
  store(kernel_load_addr, uint32_t{KERNEL_LOAD_ADDRESS});
  store(payload_cursor, payload_start);
  store(payload_remaining, static_cast<uint32_t>(image_end - payload_start));

  // The properties byte and the dictionary size, in header order; the dictionary size plays no
  // part, since the decoder's dictionary is the kernel itself.
  uint8_t properties_and_dictionary[kPropertiesAndDictionaryBytes];
  for (uint8_t& byte : properties_and_dictionary) byte = static_cast<uint8_t>(payload_read_byte());

  // The uncompressed size: its low half is the kernel's size, its high half is ignored.
  uint32_t size = 0;
  for (uint32_t shift = 0; shift < 8 * kSizeHalfBytes; shift += 8) size |= payload_read_byte() << shift;
  store(kernel_size, size);
  for (uint32_t i = 0; i < kSizeHalfBytes; ++i) payload_read_byte();

  uint32_t rest = properties_and_dictionary[0];
  if (rest >= kPropertiesLimit) system_halt(marlune::messages::kIncorrectProperties, nullptr);
  // Beyond this the kernel would reach the loader at the link address.
  if (size > KERNEL_SIZE_LIMIT) system_halt(marlune::messages::kKernelTooLarge, nullptr);

  // Split by repeated subtraction: no division on this core's slow divider.
  uint32_t pb = 0;
  while (rest >= kLcLpValues) {
    rest -= kLcLpValues;
    ++pb;
  }
  uint32_t lp = 0;
  while (rest >= kLcValues) {
    rest -= kLcValues;
    ++lp;
  }

  // prob_table's size follows from lc + lp at run time, so the link's check against the RAM
  // holds only for the properties the image was built with: valid properties whose table would
  // end beyond the RAM cannot be served either. Compared as the room above the table's base,
  // which cannot wrap: the link keeps prob_table at or below ram_end, and the largest table
  // (lc + lp = 12) is 12,590,296 bytes.
  const uint32_t table_bytes =
      PROB_TABLE_CELL_SIZE * (PROB_TABLE_FIXED_CELLS + (PROB_TABLE_LITERAL_CELLS << (rest + lp)));
  const uint32_t room = reinterpret_cast<uint32_t>(ram_end) - reinterpret_cast<uint32_t>(prob_table);
  if (table_bytes > room) system_halt(marlune::messages::kIncorrectProperties, nullptr);

  store(decoder_settings[2], pb);
  store(decoder_settings[1], lp);
  store(decoder_settings[0], rest);
}
