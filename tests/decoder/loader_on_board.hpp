// The loader linked around one payload and placed at its link address on the emulated board,
// for calling the header stage and the decoder as boot_main does, and for watching what they
// touch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/board.hpp"
#include "tests/support/linked_loader.hpp"

namespace marlune::test {

constexpr uint32_t kKernelAddress = 0x80001000;

// The eight words of the variable area, in their order.
struct VariableArea {
  uint32_t payload_remaining;
  uint32_t payload_cursor;
  uint32_t lc, lp, pb, table_address;
  uint32_t kernel_size;
  uint32_t kernel_load_addr;
};

// A fresh board with a linked loader at its link address and the variable area zero, as
// startup leaves it.
class LoaderOnBoard {
 public:
  explicit LoaderOnBoard(const LinkedLoader& loader);

  const std::string& error() const { return error_; }  // empty when ready
  board::Board& board() { return *board_; }
  const LinkedLoader& loader() const { return loader_; }

  uint32_t payload_start() const { return payload_start_; }
  uint32_t image_end() const { return image_end_; }
  uint32_t variable_area() const { return variable_area_; }
  uint32_t prob_table() const { return prob_table_; }
  uint32_t system_halt() const { return system_halt_; }
  // The stack pointer of the calls below: boot_main's frame lies above it.
  uint32_t caller_sp() const { return caller_sp_; }

  VariableArea variables() const;
  void set_variables(const VariableArea& variables);

  // Calls the header stage. It returns when the header is accepted; a refused header stops at
  // system_halt's entry, where a0 and a1 hold its two messages.
  board::CallResult read_header(uint64_t budget = 10'000);
  // Calls the decoder; v0 is 1 on success, 0 on a data error.
  board::CallResult decode(uint64_t budget);

  // Memory at virtual addresses; a failed access fails the test.
  std::vector<uint8_t> read(uint32_t address, uint32_t size) const;
  uint32_t read_word(uint32_t address) const;
  std::string read_text(uint32_t address) const;  // up to its NUL
  void write(uint32_t address, const std::vector<uint8_t>& bytes);

 private:
  const LinkedLoader& loader_;
  std::string error_;
  std::unique_ptr<board::Board> board_;
  uint32_t payload_start_, image_end_, variable_area_, prob_table_, system_halt_, caller_sp_;
  uint32_t read_header_, decode_;
};

}  // namespace marlune::test
