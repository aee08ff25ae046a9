/*
 * Counts the reads and writes of a decoding call that fall outside its permitted ranges. The
 * watches below the table last as long as the object and leave records, which finish() sorts
 * against the ranges of the call given to start(). Beyond the table only totals are kept, so
 * start() notes them and finish() subtracts. Each finish() therefore needs its own start() before
 * the call. Addresses are made physical before they are compared.
 */
#include "tests/decoder/decoder_bounds.hpp"

#include "emulator/address_space.hpp"
#include "start/link_map.h"

namespace marlune::test {
namespace {

// Variable-area words by their offset.
constexpr uint32_t kTableAddressWord = 20;
constexpr uint32_t kKernelSizeWord = 24;

uint32_t physical(uint32_t virtual_address) { return virtual_address & board::kPhysicalMask; }

struct Range {
  uint32_t begin, end;  // physical
  // The whole access must fit: a 4-byte read at end - 2 is outside although it begins inside.
  bool holds(uint32_t address, unsigned size) const {
    return address >= begin && address + size <= end;
  }
};

}  // namespace

DecoderBoundsWatch::DecoderBoundsWatch(board::Board& board, const DecoderLayout& layout)
    : board_(board), layout_(layout) {
  const uint32_t table = physical(layout.prob_table);
  below_table_reads_ = board_.watch_physical_reads(0, table);
  below_table_writes_ = board_.watch_physical_writes(0, table);
}

// The pair beyond the table exists only after the first start(). The board is held by reference
// and must outlive this object.
DecoderBoundsWatch::~DecoderBoundsWatch() {
  if (beyond_table_reads_) board_.unwatch(*beyond_table_reads_);
  if (beyond_table_writes_) board_.unwatch(*beyond_table_writes_);
  board_.unwatch(below_table_reads_);
  board_.unwatch(below_table_writes_);
}

void DecoderBoundsWatch::watch_beyond_table(uint32_t cells) {
  if (beyond_table_reads_ && cells == beyond_table_cells_) return;
  if (beyond_table_reads_) board_.unwatch(*beyond_table_reads_);
  if (beyond_table_writes_) board_.unwatch(*beyond_table_writes_);
  const uint32_t end = physical(layout_.prob_table) + PROB_TABLE_CELL_SIZE * cells;
  beyond_table_reads_ = board_.watch_physical_reads(end, layout_.ram_size, board::WatchMode::count);
  beyond_table_writes_ = board_.watch_physical_writes(end, layout_.ram_size, board::WatchMode::count);
  beyond_table_cells_ = cells;
}

void DecoderBoundsWatch::start(const DecoderCall& call) {
  call_ = call;
  watch_beyond_table(call.prob_table_cells);
  board_.clear_records();
  // Taken after watch_beyond_table(), which may have replaced the watches and their ids.
  beyond_reads_before_ = board_.watch_hits(*beyond_table_reads_);
  beyond_writes_before_ = board_.watch_hits(*beyond_table_writes_);
}

Strays DecoderBoundsWatch::finish() {
  const uint32_t kernel = physical(KERNEL_LOAD_ADDRESS);
  const uint32_t var = physical(layout_.variable_area);
  const uint32_t sp = physical(layout_.caller_sp);
  const Range kernel_bytes{kernel, kernel + call_.kernel_size};
  const Range stack{sp - kDecoderStackAllowance, sp};
  const Range input{physical(call_.input_begin), physical(call_.input_end)};
  // Stops short of the table's address at offset 20, so reading that word counts as a stray; only
  // writes to it are allowed.
  const Range inputs{var, var + kTableAddressWord};  // the count, the cursor, lc, lp, pb
  const Range size_word{var + kKernelSizeWord, var + kKernelSizeWord + 4};
  const Range table_address_word{var + kTableAddressWord, var + kTableAddressWord + 4};

  Strays strays;
  strays.reads = board_.watch_hits(*beyond_table_reads_) - beyond_reads_before_;
  strays.writes = board_.watch_hits(*beyond_table_writes_) - beyond_writes_before_;
  // Records of other watches match neither branch and are not counted.
  for (const board::MemoryAccess& a : board_.memory_accesses()) {
    const uint32_t at = physical(a.address);
    if (a.watch == below_table_reads_) {
      if (!kernel_bytes.holds(at, a.size) && !input.holds(at, a.size) &&
          !inputs.holds(at, a.size) && !size_word.holds(at, a.size) && !stack.holds(at, a.size))
        ++strays.reads;
    } else if (a.watch == below_table_writes_) {
      if (!kernel_bytes.holds(at, a.size) && !table_address_word.holds(at, a.size) &&
          !stack.holds(at, a.size))
        ++strays.writes;
    }
  }
  return strays;
}

}  // namespace marlune::test
