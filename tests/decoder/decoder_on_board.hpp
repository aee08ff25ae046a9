// One payload on the emulated board, its header read by the header stage once, and decoding
// calls run on it as often as a test likes: with the header stage's results, or with inputs the
// test sets (a shorter input, another size or model), the bounds watched on every call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/decoder/decoder_bounds.hpp"
#include "tests/support/loader_at_link_address.hpp"

namespace marlune::test {

// What the kernel's bytes hold before a decoding call, and how many bytes past kernel_size are
// checked to be left alone.
constexpr uint8_t kUnwritten = 0x5A;
constexpr uint32_t kGuardBytes = 64;

// no_outcome: the call did not return, or returned neither true nor false.
enum class Outcome { success, data_error, no_outcome };

struct Decoded {
  Outcome outcome;
  board::Stop stop;
  std::vector<uint8_t> kernel;  // kernel_size + kGuardBytes bytes from the load address
  uint64_t instructions;
  uint64_t stray_reads, stray_writes;
};

std::string outcome_name(Outcome outcome);

// 1846 + 768 << (lc + lp)
uint32_t prob_table_cells(uint32_t lc, uint32_t lp);

class DecoderOnBoard {
 public:
  explicit DecoderOnBoard(const std::vector<uint8_t>& payload);

  const std::string& error() const { return error_; }  // empty when the header was accepted
  LoaderAtLinkAddress& loader() { return *board_; }
  const VariableArea& header_results() const { return header_results_; }

  // Sets the variable area to `inputs`, fills the kernel's bytes and the guard bytes with
  // kUnwritten and calls the decoder within `budget` instructions (0: one generous for the size).
  // Watching the bounds slows every memory access down; once watched, a board stays watched.
  // The board's records are emptied first.
  Decoded decode(const VariableArea& inputs, uint64_t budget = 0, bool watch_bounds = true);
  Decoded decode() { return decode(header_results_); }

 private:
  std::string error_;
  std::unique_ptr<LinkedLoader> linked_;
  std::unique_ptr<LoaderAtLinkAddress> board_;
  std::unique_ptr<DecoderBoundsWatch> bounds_;
  VariableArea header_results_{};
};

}  // namespace marlune::test
