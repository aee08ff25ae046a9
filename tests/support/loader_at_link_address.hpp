// The loader at its link address on a fresh emulated board, the variable area zero as startup
// leaves it: tests call its routines as the code above them does (the header stage and the
// decoder as boot_main does, the console's routines with arguments of their own) and look at
// what the board recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/board.hpp"
#include "start/link_map.h"
#include "tests/support/linked_loader.hpp"

namespace marlune::test {

// Where the header stage says the kernel goes.
constexpr uint32_t kKernelAddress = KERNEL_LOAD_ADDRESS;

// Every call here ends long before this, unless a test gives a budget of its own.
constexpr uint64_t kCallBudget = 2'000'000;

// The eight words of the variable area, in their order.
struct VariableArea {
  uint32_t payload_remaining;
  uint32_t payload_cursor;
  uint32_t lc, lp, pb, table_address;
  uint32_t kernel_size;
  uint32_t kernel_load_addr;
};

// One call of console_emit as its caller made it.
struct EmitCall {
  uint32_t context;
  uint32_t address;
  int32_t length;
  std::string bytes;  // the run's bytes, for a length from 1 to 4096
};

// The calls of console_emit during one call of a routine, and how that call ended.
struct RecordedRuns {
  std::vector<EmitCall> runs;
  board::Stop stop;  // returned, or halted in the fatal loop
};

class LoaderAtLinkAddress {
 public:
  explicit LoaderAtLinkAddress(const LinkedLoader& loader, const board::BoardConfig& config = {});

  const std::string& error() const { return error_; }  // empty when ready
  board::Board& board() { return *board_; }
  const LinkedLoader& loader() const { return loader_; }
  uint32_t symbol(std::string_view name) const { return loader_.symbol(name); }

  uint32_t payload_start() const { return payload_start_; }
  uint32_t image_end() const { return image_end_; }
  uint32_t variable_area() const { return variable_area_; }
  uint32_t prob_table() const { return prob_table_; }
  uint32_t system_halt() const { return system_halt_; }
  // The stack pointer of the calls below: by default the one main_sequence's callees find, with
  // boot_main's and main_sequence's frames above it.
  uint32_t caller_sp() const { return caller_sp_; }
  void set_caller_sp(uint32_t sp) { caller_sp_ = sp; }

  VariableArea variables() const;
  void set_variables(const VariableArea& variables);

  // Calls a routine of the loader with o32 arguments from caller_sp().
  board::CallResult call(std::string_view routine, const std::vector<uint32_t>& args,
                         uint64_t budget = kCallBudget);
  // Calls a routine and stops at every entry of console_emit: records its three arguments and
  // the run's bytes, then returns to the caller without running console_emit. Ends when the
  // routine returns, halts or passes `max_runs` calls.
  RecordedRuns record_runs(std::string_view routine, const std::vector<uint32_t>& args,
                           size_t max_runs = 64);
  // Calls the header stage. It returns when the header is accepted; a refused header stops at
  // system_halt's entry, where a0 and a1 hold its two messages.
  board::CallResult read_header(uint64_t budget = 10'000);
  // Calls the decoder; v0 is 1 on success, 0 on a data error.
  board::CallResult decode(uint64_t budget);

  // Memory at virtual addresses; a failed access fails the test.
  std::vector<uint8_t> read(uint32_t address, uint32_t size) const;
  uint32_t read_word(uint32_t address) const;
  uint8_t read_byte(uint32_t address) const;
  std::string read_string(uint32_t address, uint32_t size) const;
  std::string read_text(uint32_t address) const;  // up to its NUL
  void write(uint32_t address, const std::vector<uint8_t>& bytes);
  void write_bytes(uint32_t address, std::string_view bytes);
  void write_words(uint32_t address, const std::vector<uint32_t>& words);
  void fill(uint32_t address, uint32_t size, uint8_t value);

 private:
  const LinkedLoader& loader_;
  std::string error_;
  std::unique_ptr<board::Board> board_;
  uint32_t payload_start_, image_end_, variable_area_, prob_table_, system_halt_, caller_sp_;
};

// The loader linked once per test program around a payload that nothing decodes: 13 header
// bytes and a few more. For tests that call its routines directly.
const LinkedLoader& loader_for_calls();

// A fresh LoaderAtLinkAddress around loader_for_calls() for every test.
class LoaderAtLinkAddressTest : public testing::Test, public LoaderAtLinkAddress {
 protected:
  LoaderAtLinkAddressTest() : LoaderAtLinkAddress(loader_for_calls()) {}
  void SetUp() override { ASSERT_EQ(error(), ""); }
};

}  // namespace marlune::test
