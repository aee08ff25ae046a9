// console_printf, called at its link address in the image, down to the wire: its argument
// words as lp_Print sees them, its end on the fatal path, and the stack the deepest print needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "tests/console/console_fixture.hpp"

namespace marlune::console_test {
namespace {

const std::string kNul(1, '\0');

class ConsolePrintfTest : public ConsoleTest {
 protected:
  // Calls console_printf with the format at kFormatAddress and then `words` as its arguments.
  board::CallResult print(const std::string& format, const std::vector<uint32_t>& words) {
    write_bytes(kFormatAddress, format + kNul);
    std::vector<uint32_t> args = {kFormatAddress};
    args.insert(args.end(), words.begin(), words.end());
    board().clear_records();
    return call("console_printf", args);
  }
};

struct PrintfCase {
  std::string format;
  std::vector<uint32_t> words;
  std::string wire;
};

TEST_F(ConsolePrintfTest, PrintsItsArgumentWordsInCallOrder) {
  write_bytes(kTextsAddress, "text" + kNul);
  const std::vector<PrintfCase> cases = {
      {"abc", {}, "abc"},  // the closing run sends no NUL
      {"Starting kernel at %08x...\n\n", {0x80001000}, "Starting kernel at 80001000...\n\r\n\r"},
      {"%d", {7}, "7"},
      {"%d %d", {7, 8}, "7 8"},
      {"%d %d %d", {7, 8, 9}, "7 8 9"},
      // Three words come in registers, the rest from the caller's outgoing argument area.
      {"%d %d %d %d %d %d %d", {1, 2, 3, 4, 5, 6, 7}, "1 2 3 4 5 6 7"},
      {"%s|%X|%c|%-3d|", {kTextsAddress, 0xBEEF, 'q', static_cast<uint32_t>(-1)},
       "text|BEEF|q|-1 |"},
      {"[%c]", {0}, "[]"},
      {"[%2c]", {0}, "[ " + kNul + "]"},
  };
  for (const PrintfCase& c : cases) {
    SCOPED_TRACE("format \"" + escaped(c.format) + "\"");
    const board::CallResult result = print(c.format, c.words);
    ASSERT_TRUE(result.returned()) << board::stop_reason_name(result.stop.reason);
    EXPECT_EQ(escaped(board().console()), escaped(c.wire));
  }
}

TEST_F(ConsolePrintfTest, TooWideAFieldEndsInTheFatalMessageAndNeverReturns) {
  const board::CallResult result = print("ab%257dcd", {1});
  EXPECT_EQ(result.stop.reason, board::StopReason::halted)
      << board::stop_reason_name(result.stop.reason);
  EXPECT_EQ(board().console(), "abfatal error in lp_Print!");
}

TEST_F(ConsolePrintfTest, DeepestPrintStaysWithin512BytesBelowTheCallersStackPointer) {
  constexpr uint32_t kAllowance = 512;
  constexpr uint32_t kHomeArea = 16;
  const uint32_t sp = kStackPointer;
  const uint32_t printf_begin = symbol("console_printf");
  const uint32_t printf_end = printf_begin + loader().symbol_size("console_printf");
  ASSERT_GT(printf_end, printf_begin);
  board().clear_records();
  const board::WatchId stack = board().watch_writes(sp - 0x4000, sp + 0x400);

  // Five words: three in registers, two in the caller's outgoing argument area.
  const board::CallResult result = print("%256d|%d|%d|%d|%d", {1, 2, 3, 4, 5});
  ASSERT_TRUE(result.returned()) << board::stop_reason_name(result.stop.reason);
  EXPECT_EQ(board().console(), std::string(255, ' ') + "1|2|3|4|5");

  uint32_t lowest = sp;
  for (const board::MemoryAccess& write : board().memory_accesses()) {
    if (write.watch != stack) continue;
    lowest = std::min(lowest, write.address);
    EXPECT_GE(write.address, sp - kAllowance) << "pc 0x" << std::hex << write.pc;
    EXPECT_LE(write.address + write.size, sp + kHomeArea)
        << "the caller's own frame written at 0x" << std::hex << write.address;
    if (write.address >= sp) {
      // Only console_printf lines the words up in the home area; nothing below it writes there.
      EXPECT_GE(write.address, sp + 4) << "the format's home slot written";
      EXPECT_TRUE(write.pc >= printf_begin && write.pc < printf_end)
          << "home area written at 0x" << std::hex << write.address << " by pc 0x" << write.pc;
    }
  }
  std::cout << "[ figure  ] deepest print path: " << (sp - lowest)
            << " bytes below the caller's sp (allowance " << kAllowance << ")\n";
}

}  // namespace
}  // namespace marlune::console_test
