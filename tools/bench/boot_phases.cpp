/*
 * Measures a boot by running the emulated board from one stop address to the next and noting the
 * instruction count at each. Addresses come from the linked loader's symbols, except the
 * write-back, which is found by scanning machine code, and the decoder's return, which is read
 * from a register during the run. Differences between neighbouring counts become the phases. The
 * console text and the decoded kernel are checked last, so an error there comes with complete
 * counts.
 */
#include "bench/boot_phases.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>

#include "emulator/board.hpp"
#include "emulator/mips_instruction.hpp"
#include "elf/elf32.hpp"
#include "host/hex.hpp"
#include "start/link_map.h"

namespace marlune::bench {
namespace {

// Passed to each board.run call, so that a boot which misses its next stop still ends and is
// reported.
constexpr uint64_t kBudget = 20'000'000'000;
// Compared with the end of the console output only. The address is spelled out, so it has to be
// changed along with KERNEL_LOAD_ADDRESS.
constexpr std::string_view kGoodEnd = "Starting kernel at 80001000...\n\r\n\r";
// console_printf's calls on a good boot: banner, authors, "Decompressing", "done!", announcement.
constexpr uint32_t kAnnouncementCall = 5;

using host::hex32;

// The address of the first Hit_Writeback_Invalidate_D in the routine `symbol`: the kernel's
// write-back.
std::optional<uint32_t> first_write_back(const elf::Symbol& symbol, std::span<const uint8_t> raw_image) {
  for (uint32_t at = symbol.value; at + 4 <= symbol.value + symbol.size; at += 4) {
    // Symbols hold link addresses while raw_image is indexed from its first byte, so the base is
    // subtracted. The check below keeps the four byte reads inside the image.
    const uint32_t offset = at - LINK_ADDRESS;
    if (offset + 4 > raw_image.size()) break;
    const uint32_t word = uint32_t{raw_image[offset]} | uint32_t{raw_image[offset + 1]} << 8 |
                          uint32_t{raw_image[offset + 2]} << 16 | uint32_t{raw_image[offset + 3]} << 24;
    const auto cache = board::mips::decode_cache(word);
    if (cache && cache->op == board::mips::kCacheHitWritebackInvalidateD) return at;
  }
  return std::nullopt;
}

}  // namespace

std::string_view phase_name(Phase phase) {
  switch (phase) {
    case startup_phase: return "start-up and relocation";
    case banner_and_header: return "banner and header";
    case prob_table_setup: return "prob_table set-up";
    case decoding: return "decoding";
    case kernel_write_back: return "kernel write-back";
    case announcement: return "\"done!\", announcement, hand-off";
  }
  // Reached only by a value outside the enumeration. Leaving out a default case lets compilers
  // warn when a new phase has no name.
  return "?";
}

BootCounts count_boot(const image::BuiltImage& image, std::span<const uint8_t> kernel) {
  BootCounts counts;
  auto linked = elf::File::parse(image.linked_loader);
  if (!linked) return counts.error = "linked loader: " + linked.error(), counts;
  std::string missing;
  // Collects missing names rather than stopping at the first, so one error lists them all. The 0
  // returned for a missing symbol is not used as a stop, because the function returns before any
  // are set.
  auto symbol = [&](std::string_view name) -> uint32_t {
    const elf::Symbol* s = linked->find_symbol(name);
    if (!s) missing += " " + std::string(name);
    return s ? s->value : 0;
  };
  const uint32_t boot_main = symbol("boot_main");
  const uint32_t payload_decode = symbol("payload_decode");
  const uint32_t decoder_call = symbol("LzmaDec_DecodeToDic");
  const uint32_t console_printf = symbol("console_printf");
  counts.code_area = symbol("code_end") - symbol("code_start");
  counts.texts_area = symbol("texts_end") - symbol("texts_start");
  // Looked up directly because the scan needs the symbol's size as well as its address.
  const elf::Symbol* main_sequence = linked->find_symbol("main_sequence");
  if (!main_sequence) missing += " main_sequence";
  if (!missing.empty()) return counts.error = "symbols missing:" + missing, counts;
  const std::optional<uint32_t> write_back = first_write_back(*main_sequence, image.raw_image);
  if (!write_back) return counts.error = "no write-back CACHE instruction in main_sequence", counts;

  auto created = board::Board::create();
  if (!created) return counts.error = created.error(), counts;
  board::Board& board = **created;
  // The board boots the finished image file; the linked loader serves only for its symbols.
  if (auto loaded = board.load_elf(image.image_file); !loaded) return counts.error = loaded.error(), counts;

  // Each boundary in boot order; the decoder's return address is learnt at its call.
  board.add_stop(boot_main);
  board.add_stop(payload_decode);
  board.add_stop(decoder_call);
  board.add_stop(*write_back);
  board.add_stop(console_printf, kAnnouncementCall);
  board.add_stop(KERNEL_LOAD_ADDRESS, 2);  // the first arrival there was the loader's own entry

  // The instruction count at each boundary, in boot order; 0: the decoder's return.
  const uint32_t expected[] = {boot_main, payload_decode, decoder_call, 0, *write_back,
                               console_printf, KERNEL_LOAD_ADDRESS};
  std::array<uint64_t, std::size(expected)> at{};
  for (unsigned i = 0; i < at.size(); ++i) {
    const board::Stop stop = board.run(kBudget);
    // A stop out of order is an error, since its count would land in the wrong phase. The 0 entry
    // accepts any address.
    if (stop.reason != board::StopReason::stop_address || (expected[i] && stop.pc != expected[i]))
      return counts.error = "boot stopped at " + hex32(stop.pc) + " (" +
                            std::string(board::stop_reason_name(stop.reason)) + "): " + board.console(),
             counts;
    at[i] = board.instruction_count();
    // On entry to the decoder, ra holds the address it will return to. The stop must be added
    // before the next run, or the decoder's end would go by unnoticed.
    if (stop.pc == decoder_call) board.add_stop(board.gpr(board::reg::ra));
  }
  counts.phases[startup_phase] = at[0];
  counts.phases[banner_and_header] = at[1] - at[0];
  counts.phases[prob_table_setup] = at[2] - at[1];
  counts.phases[decoding] = at[3] - at[2];
  counts.phases[kernel_write_back] = at[5] - at[4];
  // Two separate stretches, before and after the write-back. With counts 10, 30, 60, 1000, 1010,
  // 1100 and 1150 this is 10 + 50 = 60, and the six phases add up to the total of 1150.
  counts.phases[announcement] = (at[4] - at[3]) + (at[6] - at[5]);
  counts.total = at[6];

  const std::string& console = board.console();
  if (console.size() < kGoodEnd.size() || console.substr(console.size() - kGoodEnd.size()) != kGoodEnd)
    return counts.error = "unexpected console output: " + console, counts;
  auto decoded = board.read(KERNEL_LOAD_ADDRESS, static_cast<uint32_t>(kernel.size()));
  // Given both ends of both ranges, std::equal also rejects a difference in length.
  if (!decoded || !std::equal(decoded->begin(), decoded->end(), kernel.begin(), kernel.end()))
    counts.error = "the decoded kernel differs from the original";
  return counts;
}

}  // namespace marlune::bench
