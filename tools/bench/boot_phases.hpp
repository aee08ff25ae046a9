// One whole boot of an image on the emulated board, from the first stage's entry to the
// kernel's first instruction, with the instructions of each phase.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "image/builder.hpp"

namespace marlune::bench {

enum Phase : unsigned {
  startup_phase,       // entry to boot_main: CP0 set-up, the copy and its cache maintenance
  banner_and_header,   // boot_main to payload_decode: banner, header, "Decompressing kernel... "
  prob_table_setup,    // payload_decode to the decoder's call: its settings and the model's cells
  decoding,            // the decoder's one call, to its return
  kernel_write_back,   // the first CACHE operation on the kernel to the announcement's call
  announcement,        // the rest of payload_decode, "done!", the announcement and the jump
};
constexpr unsigned kPhaseCount = 6;
std::string_view phase_name(Phase phase);

struct BootCounts {
  std::array<uint64_t, kPhaseCount> phases{};
  uint64_t total = 0;
  uint32_t code_area = 0;   // bytes
  uint32_t texts_area = 0;  // bytes
  std::string error;        // empty when the kernel was entered with the right bytes in place
};

// Boots `image` (built around `kernel`) through the first stage and counts each phase. Stops
// sit only at routine entries, at the decoder's return and at the write-back's first CACHE
// instruction: nothing watches the decoder's loops.
BootCounts count_boot(const image::BuiltImage& image, std::span<const uint8_t> kernel);

}  // namespace marlune::bench
