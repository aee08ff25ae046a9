/*
 * Runs the loader's decoder on the emulated board and turns its stop and v0 into an outcome. The
 * constructor links the payload and runs the header stage once; decode() can then be repeated,
 * since it sets the variable area and refills the kernel's bytes each time.
 */
#include "tests/decoder/decoder_on_board.hpp"

#include <gtest/gtest.h>

namespace marlune::test {

std::string outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::success:
      return "success";
    case Outcome::data_error:
      return "data error";
    case Outcome::no_outcome:
      return "no outcome";
  }
  return "?";
}

// The shift applies to 768 alone: lc 3 and lp 0 give 1846 + 6144 = 7990 cells.
uint32_t prob_table_cells(uint32_t lc, uint32_t lp) { return 1846 + (768u << (lc + lp)); }

DecoderOnBoard::DecoderOnBoard(const std::vector<uint8_t>& payload) {
  linked_ = std::make_unique<LinkedLoader>(payload);
  board_ = std::make_unique<LoaderAtLinkAddress>(*linked_);
  if (!board_->error().empty()) {
    error_ = board_->error();
    return;
  }
  const board::CallResult header = board_->read_header();
  if (!header.returned()) {
    error_ = "the header stage did not return: " + std::string(board::stop_reason_name(header.stop.reason));
    return;
  }
  header_results_ = board_->variables();
}

Decoded DecoderOnBoard::decode(const VariableArea& inputs, uint64_t budget, bool watch_bounds) {
  board_->set_variables(inputs);
  const uint32_t cells = prob_table_cells(inputs.lc, inputs.lp);
  const uint32_t region = inputs.kernel_size + kGuardBytes;
  EXPECT_TRUE(board_->board().fill(kKernelAddress, region, kUnwritten));
  // For 1000 bytes and 7990 cells this allows 2,127,840 instructions.
  if (budget == 0) budget = 1000ull * inputs.kernel_size + 16ull * cells + 1'000'000;

  if (watch_bounds && !bounds_)
    bounds_ = std::make_unique<DecoderBoundsWatch>(
        board_->board(), DecoderLayout{board_->variable_area(), board_->caller_sp(),
                                       board_->prob_table(), board_->board().config().ram_size});
  if (bounds_)
    bounds_->start({inputs.kernel_size, inputs.payload_cursor,
                    inputs.payload_cursor + inputs.payload_remaining, cells});

  // Zeroed, so the stray counts stay 0 when no bounds are watched.
  Decoded d{};
  const board::CallResult result = board_->decode(budget);
  d.stop = result.stop;
  d.instructions = result.stop.instructions;
  d.outcome = !result.returned() ? Outcome::no_outcome
              : result.v0 == 1   ? Outcome::success
              : result.v0 == 0   ? Outcome::data_error
                                 : Outcome::no_outcome;
  if (bounds_) {
    const Strays strays = bounds_->finish();
    d.stray_reads = strays.reads;
    d.stray_writes = strays.writes;
  }
  // Includes the guard bytes, so a caller can see whether they still hold kUnwritten.
  d.kernel = board_->read(kKernelAddress, region);
  return d;
}

}  // namespace marlune::test
