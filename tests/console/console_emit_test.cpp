// console_emit and uart_put_char, called at their link addresses in the image: the bytes on
// the wire, and the order and kind of every UART access against the board's busy transmitter.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "start/link_map.h"
#include "tests/console/console_fixture.hpp"

namespace marlune::console_test {
namespace {

constexpr uint32_t kRunAddress = 0x80140000;

// The UART protocol of a finished call: only THR (stored) and LSR (read) as whole words; every
// THR store right after an LSR read with bit 6 set; no store while the transmitter is busy;
// and every character waited out after its store, the last one before the call returns.
void expect_uart_protocol(const board::Board& board) {
  const std::vector<board::UartAccess>& log = board.uart_accesses();
  size_t stores = 0;
  size_t empty_reads = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    const board::UartAccess& a = log[i];
    SCOPED_TRACE("UART access " + std::to_string(i));
    EXPECT_EQ(a.size, 4u);
    if (a.offset == board::kUartThrOffset) {
      EXPECT_TRUE(a.is_write) << "THR read";
      ++stores;
      ASSERT_GT(i, 0u) << "a THR store without a wait before it";
      EXPECT_EQ(log[i - 1].offset, board::kUartLsrOffset);
      EXPECT_NE(log[i - 1].value & board::kLsrTransmitterEmpty, 0u)
          << "a THR store after an LSR read of 0x" << std::hex << log[i - 1].value;
    } else {
      EXPECT_EQ(a.offset, board::kUartLsrOffset) << "another UART register";
      EXPECT_FALSE(a.is_write) << "LSR written";
      if (a.value & board::kLsrTransmitterEmpty) ++empty_reads;
    }
  }
  EXPECT_EQ(board.uart_stores_while_busy(), 0u);
  // Each character's two waits end at one read with bit 6 set each.
  EXPECT_EQ(empty_reads, 2 * stores);
  if (!log.empty()) {
    EXPECT_EQ(log.back().offset, board::kUartLsrOffset);
    EXPECT_NE(log.back().value & board::kLsrTransmitterEmpty, 0u)
        << "returned before the last character left the UART";
  }
}

// The words stored in THR, in order.
std::vector<uint32_t> thr_words(const board::Board& board) {
  std::vector<uint32_t> words;
  for (const board::UartAccess& a : board.uart_accesses())
    if (a.is_write && a.offset == board::kUartThrOffset) words.push_back(a.value);
  return words;
}

using ConsoleEmitTest = ConsoleTest;

struct EmitCase {
  std::string memory;  // the bytes at the run's address
  int32_t length;
  std::string wire;
};

const std::string kNul(1, '\0');

const EmitCase kEmitCases[] = {
    {kNul, 1, ""},
    {"A", 1, "A"},
    {"\n", 1, "\n\r"},
    {"a\nb", 3, "a\n\rb"},
    {"\n\n", 2, "\n\r\n\r"},
    {"\r\n", 2, "\r\n\r"},
    {"\n\r", 2, "\n\r\r"},
    {kNul + kNul, 2, kNul + kNul},
    {kNul + "A", 2, kNul + "A"},
    {"A" + kNul, 2, "A" + kNul},
    {"\xE9", 1, "\xE9"},
    {"\x80\xFF\x7F", 3, "\x80\xFF\x7F"},
    {"abc", 2, "ab"},  // the length, not a NUL, ends the run
    {"abc", 0, ""},
    {"abc", -1, ""},
    {"abc", INT32_MIN, ""},
};

// Anything the routine might read of the context word; none of it may matter.
const uint32_t kContexts[] = {0, 1, 0xFFFFFFFF};

TEST_F(ConsoleEmitTest, SendsTheRunWithACarriageReturnAfterEveryLineFeed) {
  for (const EmitCase& c : kEmitCases) {
    for (uint32_t context : kContexts) {
      SCOPED_TRACE("run \"" + escaped(c.memory) + "\", length " + std::to_string(c.length) +
                   ", context " + std::to_string(context));
      fill(kRunAddress, 64, 0x5A);
      write_bytes(kRunAddress, c.memory);
      board().clear_records();
      const board::WatchId reads = board().watch_reads(kRunAddress - 16, kRunAddress + 64);
      const board::CallResult result =
          call("console_emit", {context, kRunAddress, static_cast<uint32_t>(c.length)});
      ASSERT_TRUE(result.returned()) << board::stop_reason_name(result.stop.reason);
      EXPECT_EQ(escaped(board().console()), escaped(c.wire));
      expect_uart_protocol(board());

      // Bytes go to THR widened with their sign, so 0xE9 is the word 0xFFFFFFE9.
      std::vector<uint32_t> expected_words;
      for (char byte : c.wire) {
        const auto widened = static_cast<int32_t>(static_cast<int8_t>(byte));
        expected_words.push_back(static_cast<uint32_t>(widened));
      }
      EXPECT_EQ(thr_words(board()), expected_words);

      // The run's own bytes are read and nothing else, none of them for a length of 0 or less.
      std::set<uint32_t> read_addresses;
      for (const board::MemoryAccess& read : board().memory_accesses()) {
        for (uint32_t i = 0; i < read.size; ++i) read_addresses.insert(read.address + i);
      }
      std::set<uint32_t> run_addresses;
      for (int32_t i = 0; i < c.length; ++i) {
        run_addresses.insert(kRunAddress + static_cast<uint32_t>(i));
      }
      EXPECT_EQ(read_addresses, run_addresses);
      board().unwatch(reads);
    }
  }
}

TEST_F(ConsoleEmitTest, EmptyAndNegativeLengthsNeverTouchTheRunNorTheUart) {
  // Address 0 is no unmapped-segment address: any access to it would raise an exception.
  for (int32_t length : {0, -1, -256, INT32_MIN}) {
    SCOPED_TRACE("length " + std::to_string(length));
    board().clear_records();
    const board::CallResult result = call("console_emit", {0, 0, static_cast<uint32_t>(length)});
    ASSERT_TRUE(result.returned()) << board::stop_reason_name(result.stop.reason) << ": "
                                   << result.stop.cause;
    EXPECT_TRUE(board().uart_accesses().empty());
  }
}

TEST_F(ConsoleEmitTest, ByteWordsReachTheTransmitHoldingRegisterWhole) {
  write_bytes(kRunAddress, "\xE9" "A");
  board().clear_records();
  ASSERT_TRUE(call("console_emit", {0, kRunAddress, 2}).returned());
  EXPECT_EQ(thr_words(board()), (std::vector<uint32_t>{0xFFFFFFE9, 0x00000041}));
}

// uart_put_char alone, under transmitters that stay busy for longer and longer.
struct UartTimingCase {
  board::UartTiming timing;
  const char* name;
};

const UartTimingCase kTimings[] = {
    {{}, "the board's default"},
    {{0, 6, 0, 9}, "holding register empty for many reads before the shifter is"},
    {{5, 0, 0, 0}, "a holding register that stays full, then an idle transmitter at once"},
};

TEST(UartPutCharTest, StoresTheWholeWordBetweenTwoWaitsForAnEmptyTransmitter) {
  for (const UartTimingCase& t : kTimings) {
    SCOPED_TRACE(t.name);
    board::BoardConfig config;
    config.uart = t.timing;
    Result<std::unique_ptr<board::Board>> created = board::Board::create(config);
    ASSERT_TRUE(created) << created.error();
    board::Board& b = **created;
    ASSERT_TRUE(b.load_raw(test::loader_for_calls().raw_image(), LINK_ADDRESS));
    for (uint32_t word : {0x41u, 0xFFFFFFE9u, 0x0Du, 0x12345600u}) {
      b.clear_records();
      const board::CallResult result =
          b.call(test::loader_for_calls().symbol("uart_put_char"), std::vector<uint32_t>{word},
                 kStackPointer, kBudget);
      ASSERT_TRUE(result.returned()) << board::stop_reason_name(result.stop.reason);
      EXPECT_EQ(thr_words(b), std::vector<uint32_t>{word});
      expect_uart_protocol(b);
    }
    // A transmitter that says "holding register empty" alone keeps the routine waiting.
    bool saw_holding_empty_only = false;
    for (const board::UartAccess& a : b.uart_accesses())
      if (!a.is_write && a.value == board::kLsrHoldingRegisterEmpty) saw_holding_empty_only = true;
    if (t.timing.shifter_busy_reads > 0) {
      EXPECT_TRUE(saw_holding_empty_only);
    }
  }
}

}  // namespace
}  // namespace marlune::console_test
