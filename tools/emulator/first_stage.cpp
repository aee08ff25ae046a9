/*
 * Turns a parsed ELF file into a load plan or the reason for refusing it, without copying a byte;
 * the checks run in order, the first failure decides the message, and later ones rely on earlier
 * ones.
 */
#include "emulator/first_stage.hpp"

#include <cinttypes>

#include "emulator/address_space.hpp"

namespace marlune::board {

Result<SegmentLoad> plan_segment_load(const elf::File& file, std::uint32_t ram_size) {
  const elf::FileHeader& header = file.header();
  if (header.type != elf::kTypeExecutable) {
    return fail("not an executable (e_type %u, ET_EXEC is %u)", header.type, elf::kTypeExecutable);
  }

  const elf::ProgramHeader* load = nullptr;
  unsigned loads = 0;
  for (const elf::ProgramHeader& p : file.program_headers()) {
    if (p.type != elf::kSegmentLoad) continue;
    ++loads;
    load = &p;
  }
  // Past this check `load` is non-null and names the only loadable segment.
  if (loads != 1) return fail("%u loadable segments, exactly one expected", loads);

  // The reader has already checked that the file bytes lie inside the file.
  if (load->file_size > load->memory_size) {
    return fail("segment p_filesz %#" PRIx32 " is larger than its p_memsz %#" PRIx32,
                load->file_size, load->memory_size);
  }
  // Added in 64 bits so the end cannot wrap: 0xFFFFF000 + 0x2000 gives 0x100001000, not 0x1000.
  const std::uint64_t end = std::uint64_t{load->virtual_address} + load->memory_size;
  if (!ram_range_start(load->virtual_address, load->memory_size, ram_size)) {
    return fail("segment %#" PRIx32 "..%#" PRIx64 " does not lie in RAM (%#" PRIx32
                " bytes) through KSEG0 or KSEG1",
                load->virtual_address, end, ram_size);
  }
  if (header.entry % 4 != 0) {
    return fail("entry point %#" PRIx32 " is not word-aligned", header.entry);
  }
  // The first instruction, all four of its bytes, must be in the segment.
  if (header.entry < load->virtual_address || std::uint64_t{header.entry} + 4 > end) {
    // With a segment 0x80001000..0x80001010, entry 0x8000100C passes and 0x80001010 is refused; an
    // empty segment can hold no entry.
    return fail("entry point %#" PRIx32 " lies outside the segment %#" PRIx32 "..%#" PRIx64,
                header.entry, load->virtual_address, end);
  }
  // `bytes` is a view, so `file` must outlive the plan.
  return SegmentLoad{load->virtual_address, file.segment_bytes(*load), load->memory_size,
                     header.entry};
}

}  // namespace marlune::board
