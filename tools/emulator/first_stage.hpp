// The board's first-stage boot loader, the part that decides: which image files it accepts and
// where their one segment goes. It accepts an ELF32 little-endian MIPS executable with exactly
// one PT_LOAD segment whose file bytes lie in the file, whose p_filesz is at most its p_memsz,
// which lies wholly in RAM through KSEG0 or KSEG1, and which holds the word-aligned entry point's
// whole first instruction.
#ifndef MARLUNE_BOARD_FIRST_STAGE_HPP
#define MARLUNE_BOARD_FIRST_STAGE_HPP

#include <cstdint>
#include <span>

#include "elf/elf32.hpp"
#include "host/result.hpp"

namespace marlune::board {

struct SegmentLoad {
  std::uint32_t virtual_address;        // p_vaddr
  std::span<const std::uint8_t> bytes;  // the p_filesz file bytes, owned by the File
  std::uint32_t memory_size;            // p_memsz: the bytes past p_filesz are zero-filled
  std::uint32_t entry;                  // e_entry, where the first stage jumps
};

// What loading `file` on a board with `ram_size` bytes of RAM means, or why the file is refused.
Result<SegmentLoad> plan_segment_load(const elf::File& file, std::uint32_t ram_size);

}  // namespace marlune::board

#endif
