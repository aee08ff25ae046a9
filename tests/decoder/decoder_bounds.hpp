// Watches every RAM byte that a decoding call must leave alone, through both the cached and the
// uncached view. A call may read its input, the variable-area words it takes, the kernel written
// so far, prob_table and its own stack; it may write the kernel's kernel_size bytes, prob_table,
// the table's address in the variable area and its own stack.
//
// Adding a watch makes the board drop every translated block, which is slow, so the watches are
// set up once for many calls: accesses below prob_table are recorded and checked against each
// call's own bounds, and those beyond the table's cells are counted (the count watches move only
// when the table's size does).
#pragma once

#include <cstdint>
#include <optional>

#include "emulator/board.hpp"

namespace marlune::test {

// Deepest the decoding call may reach below its caller's stack pointer: its own frame and the
// SDK's beneath it.
constexpr uint32_t kDecoderStackAllowance = 1024;

// What stays the same from call to call: virtual addresses and the RAM's size.
struct DecoderLayout {
  uint32_t variable_area;
  uint32_t caller_sp;
  uint32_t prob_table;
  uint32_t ram_size;
};

// One call's own bounds.
struct DecoderCall {
  uint32_t kernel_size;
  uint32_t input_begin, input_end;  // [payload_cursor, payload_cursor + payload_remaining)
  uint32_t prob_table_cells;
};

struct Strays {
  uint64_t reads = 0, writes = 0;
};

class DecoderBoundsWatch {
 public:
  DecoderBoundsWatch(board::Board& board, const DecoderLayout& layout);
  ~DecoderBoundsWatch();
  DecoderBoundsWatch(const DecoderBoundsWatch&) = delete;
  DecoderBoundsWatch& operator=(const DecoderBoundsWatch&) = delete;

  // Before a call: empties the board's records (a test's own watches included) and moves the
  // count watches to the call's table size.
  void start(const DecoderCall& call);
  // After the call: its accesses outside its bounds.
  Strays finish();

 private:
  void watch_beyond_table(uint32_t cells);

  board::Board& board_;
  DecoderLayout layout_;
  DecoderCall call_{};
  board::WatchId below_table_reads_, below_table_writes_;
  std::optional<board::WatchId> beyond_table_reads_, beyond_table_writes_;
  uint32_t beyond_table_cells_ = 0;
  uint64_t beyond_reads_before_ = 0, beyond_writes_before_ = 0;
};

}  // namespace marlune::test
