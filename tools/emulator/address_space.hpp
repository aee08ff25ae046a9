// The processor's two unmapped segments, through which the board's RAM and UART are reached:
// KSEG0 (cached) at 0x80000000 and KSEG1 (uncached) at 0xA0000000 both see the first 512 MiB
// of the physical address space. The emulator maps memory by physical address; every virtual
// address the board accepts goes through here.
#ifndef MARLUNE_BOARD_ADDRESS_SPACE_HPP
#define MARLUNE_BOARD_ADDRESS_SPACE_HPP

#include <cstdint>
#include <optional>

namespace marlune::board {

inline constexpr std::uint32_t kKseg0Base = 0x80000000;
inline constexpr std::uint32_t kKseg1Base = 0xA0000000;
inline constexpr std::uint32_t kUnmappedSegmentSize = 0x20000000;
inline constexpr std::uint32_t kPhysicalMask = kUnmappedSegmentSize - 1;

inline bool in_unmapped_segment(std::uint32_t virtual_address) {
  return virtual_address >= kKseg0Base && virtual_address < kKseg1Base + kUnmappedSegmentSize;
}

// The physical address behind a KSEG0 or KSEG1 address; nothing for a mapped address.
inline std::optional<std::uint32_t> physical_address(std::uint32_t virtual_address) {
  if (!in_unmapped_segment(virtual_address)) return std::nullopt;
  return virtual_address & kPhysicalMask;
}

// The physical range [virtual_address, virtual_address + size) when it lies wholly in one
// unmapped segment; nothing otherwise.
inline std::optional<std::uint32_t> physical_range_start(std::uint32_t virtual_address,
                                                         std::uint64_t size) {
  const auto physical = physical_address(virtual_address);
  if (!physical || *physical + size > kUnmappedSegmentSize) return std::nullopt;
  return physical;
}

// The physical start of [virtual_address, virtual_address + size) when the whole range reaches
// RAM (physical 0 to ram_size) through KSEG0 or KSEG1; nothing otherwise.
inline std::optional<std::uint32_t> ram_range_start(std::uint32_t virtual_address,
                                                    std::uint64_t size, std::uint32_t ram_size) {
  const auto physical = physical_range_start(virtual_address, size);
  if (!physical || *physical + size > ram_size) return std::nullopt;
  return physical;
}

inline constexpr std::uint32_t kseg0_view(std::uint32_t physical) { return kKseg0Base | physical; }
inline constexpr std::uint32_t kseg1_view(std::uint32_t physical) { return kKseg1Base | physical; }

}  // namespace marlune::board

#endif
