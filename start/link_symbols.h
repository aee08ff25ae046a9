// Addresses that the link script derives from image_end, seen from C++ as link-time constants.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// The payload: from the end of the last text slot to the raw image's end.
extern const std::byte payload_start[];
extern const std::byte image_end[];

// The variable area, zeroed by startup on every entry.
extern uint32_t payload_remaining;   // payload bytes not yet read by payload_read_byte
extern const std::byte* payload_cursor;  // the next unread payload byte
extern uint32_t decoder_settings[4];  // lc, lp, pb, the address of prob_table
extern uint32_t kernel_size;          // the low half of the header's uncompressed size
extern uint32_t kernel_load_addr;     // where the kernel is decoded and entered

// The decoder's probability model, from the boot stack's top upward.
extern uint32_t prob_table[];

// The first address above the RAM (KSEG0), as the image was linked for its board; prob_table
// must end at or below it.
extern const std::byte ram_end[];
}
