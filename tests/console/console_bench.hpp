// The console's test bench: one image of the loader, linked once per test program around a
// dummy payload, placed at its link address on a fresh emulated board for every test. Tests
// call the image's own routines at their link addresses and look at what the board recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/board.hpp"

namespace marlune::console_test {

// Test memory, all KSEG0 RAM well away from the image at 0x82000000.
constexpr uint32_t kStackPointer = 0x80400000;  // the caller's sp for every call
constexpr uint32_t kFormatAddress = 0x80100000;
constexpr uint32_t kArgumentsAddress = 0x80110000;
constexpr uint32_t kTextsAddress = 0x80120000;
constexpr uint32_t kBufferAddress = 0x80130000;
constexpr uint32_t kBufferSize = 256;
constexpr uint32_t kGuardBytes = 64;
constexpr uint8_t kGuardByte = 0xA5;

// Every call in these tests ends long before this.
constexpr uint64_t kBudget = 2'000'000;

// One call of console_emit as lp_Print made it.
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

// The raw image and its symbols' link addresses, for tests that set up boards of their own.
const std::vector<uint8_t>& loader_raw_image();
uint32_t loader_symbol(std::string_view name);
uint32_t loader_symbol_size(std::string_view name);

class ConsoleBench : public testing::Test {
 protected:
  void SetUp() override;

  board::Board& board() { return *board_; }

  static uint32_t symbol(std::string_view name) { return loader_symbol(name); }

  void write_bytes(uint32_t address, std::string_view bytes);
  void write_words(uint32_t address, const std::vector<uint32_t>& words);
  void fill(uint32_t address, uint32_t size, uint8_t value);
  std::string read_string(uint32_t address, uint32_t size);
  uint8_t read_byte(uint32_t address);

  // Calls a routine of the image with o32 arguments from kStackPointer.
  board::CallResult call(std::string_view routine, const std::vector<uint32_t>& args);

  // Calls a routine and stops at every entry of console_emit: records its three arguments and
  // the run's bytes, then returns to the caller without running console_emit. Ends when the
  // routine returns, halts or passes `max_runs` calls.
  RecordedRuns record_runs(std::string_view routine, const std::vector<uint32_t>& args,
                           size_t max_runs = 64);

 private:
  std::unique_ptr<board::Board> board_;
};

// Readable bytes in failure messages: printable ASCII as it is, the rest as \xNN.
std::string escaped(std::string_view bytes);

}  // namespace marlune::console_test
