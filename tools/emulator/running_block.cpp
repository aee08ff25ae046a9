/*
 * Turns what a hook is told into one instruction of the running block, by decoding the block's
 * words and testing each candidate against the current registers. Entering a block records its
 * bounds and starting count and makes the words kept from the previous block stale; the first
 * search after that reads them again. Searches go through the words in program order and read
 * registers live from the engine, so their answers hold only for the moment of the event. An empty
 * result means that no instruction matched.
 */
#include "emulator/running_block.hpp"

#include "emulator/address_space.hpp"
#include "emulator/cpu_exception.hpp"
#include "emulator/mips_instruction.hpp"

namespace marlune::board {
namespace {

// KUSEG (with ERL clear) and KSEG2/KSEG3 go through the TLB, which the board leaves empty.
bool needs_tlb(std::uint32_t address) {
  // The second bound is the end of KSEG1, so KSEG0 and KSEG1 count as one unmapped span:
  // 0x80001000 gives false, while 0x00001000 and 0xC0000000 give true.
  return address < kKseg0Base || address >= kKseg1Base + kUnmappedSegmentSize;
}

}  // namespace

void RunningBlock::enter(std::uint32_t start, std::uint32_t size, std::uint64_t count_at_start) {
  active_ = true;
  start_ = start;
  size_ = size;
  count_at_start_ = count_at_start;
  // A loop that enters the same address again still gets a new serial, which is how a cursor left
  // from the last pass is recognised as stale.
  ++serial_;
  words_read_ = false;
}

std::uint64_t RunningBlock::count_before(std::uint32_t pc) const {
  // Testing `pc < start_` first keeps the unsigned subtraction from wrapping. For a block at
  // 0x80001000 entered at count 100, pc 0x8000100C gives 103; a pc outside the block gives the
  // count at its end.
  if (!active_ || pc < start_ || pc - start_ >= size_) return count_at_end();
  return count_at_start_ + (pc - start_) / 4;
}

const std::vector<std::uint32_t>& RunningBlock::words() {
  if (words_read_) return words_;
  // Set before the read, so a failed read is remembered as an empty list and not tried again for
  // this block.
  words_read_ = true;
  words_.assign(size_ / 4, 0);
  const auto physical = physical_range_start(start_, size_);
  if (!physical || words_.empty() ||
      uc_mem_read(engine_.get(), *physical, words_.data(), words_.size() * 4) != UC_ERR_OK) {
    // Code outside KSEG0/KSEG1 cannot be decoded here; nothing will be found in it.
    words_.clear();
  }
  return words_;
}

std::uint32_t RunningBlock::gpr(unsigned n) const {
  // Register 0 is wired to zero in MIPS, so the engine is not asked for it.
  return n == 0 ? 0 : engine_.read_register(UC_MIPS_REG_0 + static_cast<int>(n));
}

std::uint32_t RunningBlock::effective_address(unsigned base, std::int32_t offset) const {
  // The offset is added modulo 2^32: base 0x80001000 with offset -4 gives 0x80000FFC.
  return gpr(base) + static_cast<std::uint32_t>(offset);
}

LocatedInstruction RunningBlock::at(unsigned index,
                                    std::optional<std::uint32_t> effective_address) const {
  return LocatedInstruction{start_ + index * mips::kInstructionSize, count_at_start_ + index,
                            effective_address};
}

std::optional<LocatedInstruction> RunningBlock::locate_access(AccessCursor& cursor, bool is_store,
                                                              std::uint32_t address,
                                                              bool address_is_physical,
                                                              unsigned size) {
  if (!active_) return std::nullopt;
  // An index found in an earlier block means nothing in this one, so the search starts over from
  // the first word.
  if (cursor.block_serial != serial_) cursor = AccessCursor{serial_, -1};
  const auto& w = words();
  // The last find is looked at again rather than skipped, because a partial access may be reported
  // several times.
  const int first = cursor.last_index < 0 ? 0 : cursor.last_index;
  for (int i = first; i < static_cast<int>(w.size()); ++i) {
    const auto access = mips::decode_memory_access(w[i]);
    if (!access || access->is_store != is_store) continue;
    // Only a partial-word access (swl, swr) reaches memory more than once.
    if (i == cursor.last_index && !access->partial) continue;
    const std::uint32_t ea = effective_address(access->base, access->offset);
    std::uint32_t compared = ea;
    if (address_is_physical) {
      const auto physical = physical_address(ea);
      // An effective address with no physical counterpart cannot be behind an access reported by
      // physical address.
      if (!physical) continue;
      compared = *physical;
    }
    // A partial access may be reported at another byte of its word, so only the word is compared
    // and the size is ignored: 0x80001003 matches 0x80001000. A whole access must agree in both
    // address and size.
    const bool match = access->partial ? (compared & ~3u) == (address & ~3u)
                                       : compared == address && access->size == size;
    if (match) {
      // The cursor's index moves only on a match, so an access that is not found does not hide
      // later ones.
      cursor.last_index = i;
      return at(static_cast<unsigned>(i), ea);
    }
  }
  return std::nullopt;
}

std::optional<LocatedInstruction> RunningBlock::first_faulting_access(bool is_store,
                                                                      bool misaligned) {
  const auto& w = words();
  for (unsigned i = 0; i < w.size(); ++i) {
    const auto access = mips::decode_memory_access(w[i]);
    if (!access || access->is_store != is_store) continue;
    const std::uint32_t ea = effective_address(access->base, access->offset);
    // With `misaligned`, a four-byte access at 0x80001002 faults because 2 is left over; accesses
    // that need no alignment are passed over. Otherwise the fault is an address that needs the
    // TLB.
    const bool faults =
        misaligned ? access->needs_alignment && ea % access->size != 0 : needs_tlb(ea);
    if (faults) return at(i, ea);
  }
  return std::nullopt;
}

std::optional<LocatedInstruction> RunningBlock::register_jump_target_if(bool misaligned) {
  const auto& w = words();
  // A register jump is looked for in the second-to-last word, since its delay slot is the last; a
  // block of one word has no room for both.
  if (w.size() < 2) return std::nullopt;
  const auto source = mips::register_jump_source(w[w.size() - 2]);
  if (!source) return std::nullopt;
  const std::uint32_t target = gpr(*source);
  const bool faults = misaligned ? (target & 3) != 0 : needs_tlb(target);
  if (!faults) return std::nullopt;
  return LocatedInstruction{target, count_at_end(), target};
}

std::optional<LocatedInstruction> RunningBlock::locate_exception(int number) {
  if (!active_) return std::nullopt;
  const auto& w = words();
  if (w.empty()) return std::nullopt;
  switch (number) {
    // MIPS raises the same exception for a misaligned load and a misaligned fetch, so the block's
    // loads are tried first and the jump target only when none of them fits. The TLB load case
    // below works the same way.
    case cpu_exception::kAddressErrorLoad:
      if (auto found = first_faulting_access(false, true)) return found;
      return register_jump_target_if(true);
    case cpu_exception::kAddressErrorStore: return first_faulting_access(true, true);
    case cpu_exception::kTlbLoad:
      if (auto found = first_faulting_access(false, false)) return found;
      return register_jump_target_if(false);
    case cpu_exception::kTlbStore: return first_faulting_access(true, false);
    case cpu_exception::kOverflow:
      for (unsigned i = 0; i < w.size(); ++i) {
        const auto add = mips::decode_overflowing(w[i]);
        if (!add) continue;
        // An add or subtract that overflows leaves its destination unwritten, so its operands can
        // still be read and the sum tested again, even where the destination is also a source.
        const auto a = static_cast<std::int32_t>(gpr(add->first));
        const auto b = add->second ? static_cast<std::int32_t>(gpr(*add->second)) : add->immediate;
        if (mips::overflows(a, b, add->subtract)) return at(i, std::nullopt);
      }
      return std::nullopt;
    case cpu_exception::kTrap:
      for (unsigned i = 0; i < w.size(); ++i) {
        const auto trap = mips::decode_trap(w[i]);
        if (!trap) continue;
        // An immediate is passed as the bit pattern a register would hold, so -1 becomes
        // 0xFFFFFFFF.
        const std::uint32_t b =
            trap->second ? gpr(*trap->second) : static_cast<std::uint32_t>(trap->immediate);
        if (mips::traps(trap->condition, gpr(trap->first), b)) return at(i, std::nullopt);
      }
      return std::nullopt;
    default:
      // Raised whenever the instruction runs, so the translator ended the block with it.
      return at(static_cast<unsigned>(w.size() - 1), std::nullopt);
  }
}

std::optional<LocatedInstruction> RunningBlock::locate_unmapped_access(bool is_fetch, bool is_store,
                                                                       std::uint32_t address) {
  if (is_fetch) {
    if (!active_) return std::nullopt;
    // The block before the missing code ran to its end.
    return LocatedInstruction{address, count_at_end(), address};
  }
  if (!active_) return std::nullopt;
  const auto& w = words();
  for (unsigned i = 0; i < w.size(); ++i) {
    const auto access = mips::decode_memory_access(w[i]);
    if (!access || access->is_store != is_store) continue;
    const std::uint32_t ea = effective_address(access->base, access->offset);
    // No size is compared and no cursor is kept here: the first access of the right direction
    // whose address fits is taken.
    if (access->partial ? (ea & ~3u) == (address & ~3u) : ea == address) return at(i, ea);
  }
  return std::nullopt;
}

}  // namespace marlune::board
