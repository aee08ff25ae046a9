// The UART: its transmit timing as LSR reads, the bytes on the wire, the access log, and the
// flag on a character stored while the transmitter was still busy.
#include <gtest/gtest.h>

#include <vector>

#include "emulator/board.hpp"
#include "emulator/uart_model.hpp"
#include "board_fixture.hpp"

namespace marlune::test {
namespace {

using board::StopReason;
using board::UartAccess;
using board::UartAccessOrigin;
using board::UartModel;
using board::UartTiming;

constexpr std::uint32_t kThr = board::kUartThrOffset;
constexpr std::uint32_t kLsr = board::kUartLsrOffset;
// The model takes the origin of an access from its caller. The direct model tests do not look at
// it, so zeros do; the board tests further down check the real values.
const UartAccessOrigin kOrigin{0, 0, 0, 0};

// Reads LSR count times in a row. The reads are the model's clock: the transmitter moves on as LSR
// is read, so calling this changes the state, and an extra read in a test shifts all the values
// after it.
std::vector<std::uint32_t> lsr_reads(UartModel& uart, unsigned count) {
  std::vector<std::uint32_t> values;
  for (unsigned i = 0; i < count; ++i) values.push_back(uart.read(kLsr, 4, kOrigin));
  return values;
}

// Both fields count LSR reads after a store: first holding reads that show 0x00, then shifter
// reads that show 0x20, and from then on 0x60.
struct Timing {
  unsigned holding;
  unsigned shifter;
};

void PrintTo(const Timing& t, std::ostream* os) { *os << t.holding << "_" << t.shifter; }

class UartTimingTable : public testing::TestWithParam<Timing> {};

TEST_P(UartTimingTable, AStoreKeepsTheTransmitterBusyForTheConfiguredReads) {
  const Timing t = GetParam();
  // The last two numbers are the busy reads left over at reset. With both zero the model starts
  // idle, so the sequence checked below comes from the store alone.
  UartModel uart(UartTiming{t.holding, t.shifter, 0, 0});
  ASSERT_EQ(lsr_reads(uart, 1), std::vector<std::uint32_t>{0x60});  // idle at reset
  uart.write(kThr, 4, 'A', kOrigin);
  // Holds for Timing{0, 0} too: after a store the transmitter does not count as empty until an LSR
  // read has shown it so, even when that first read already returns 0x60.
  EXPECT_FALSE(uart.transmitter_empty());
  // For Timing{2, 3} this becomes 0x00 twice, 0x20 three times, then 0x60 twice. The second 0x60
  // shows that the idle state lasts.
  std::vector<std::uint32_t> expected(t.holding, 0x00);
  expected.insert(expected.end(), t.shifter, 0x20);  // holding register empty, still shifting
  expected.insert(expected.end(), {0x60, 0x60});
  EXPECT_EQ(lsr_reads(uart, t.holding + t.shifter + 2), expected);
  EXPECT_TRUE(uart.transmitter_empty());
}

INSTANTIATE_TEST_SUITE_P(Table, UartTimingTable,
                         testing::Values(Timing{0, 0}, Timing{1, 0}, Timing{0, 1},
                                           Timing{2, 3}),
                         [](const auto& info) {
                           return "holding" + std::to_string(info.param.holding) + "_shifter" +
                                  std::to_string(info.param.shifter);
                         });

TEST(UartModel, StartsWithThePreviousStagesLastCharacterLeaving) {
  // No store is made, so the first pair, 5 and 5, must not show. The second pair gives one read of
  // 0x00 and two of 0x20 before 0x60.
  UartModel uart(UartTiming{5, 5, 1, 2});
  EXPECT_EQ(lsr_reads(uart, 5), (std::vector<std::uint32_t>{0x00, 0x20, 0x20, 0x60, 0x60}));
}

TEST(UartModel, FlagsAStoreMadeBeforeAReadShowedTheTransmitterEmpty) {
  UartModel uart(UartTiming{1, 1, 0, 0});
  uart.write(kThr, 4, 'a', kOrigin);  // idle at reset
  EXPECT_EQ(lsr_reads(uart, 2), (std::vector<std::uint32_t>{0x00, 0x20}));
  uart.write(kThr, 4, 'b', kOrigin);  // the last read showed only "holding register empty"
  // The third read returns 0x60, and that is what makes the following store of 'c' a timely one.
  EXPECT_EQ(lsr_reads(uart, 3), (std::vector<std::uint32_t>{0x00, 0x20, 0x60}));
  uart.write(kThr, 4, 0xFFFFFF63, kOrigin);  // 'c' as a sign-extended word, in time
  uart.write(kThr, 4, 'd', kOrigin);         // no read at all since 'c'
  // All four characters reach the wire, the early ones included: a store while busy is flagged and
  // counted, not dropped. Of 0xFFFFFF63 only the low byte 0x63, 'c', is sent.
  EXPECT_EQ(uart.wire(), "abcd");
  EXPECT_EQ(uart.stores_while_busy(), 2u);
  std::vector<bool> flags;
  // The log holds the LSR reads as well, so the flags are picked from the writes, in the order a,
  // b, c, d.
  for (const UartAccess& a : uart.accesses()) {
    if (a.is_write) flags.push_back(a.transmitter_busy);
  }
  EXPECT_EQ(flags, (std::vector<bool>{false, true, false, true}));
  // No read came between 'c' and 'd', so 'c' is the last entry but one. The log keeps the full
  // stored word, not just the byte sent.
  EXPECT_EQ(uart.accesses()[uart.accesses().size() - 2].value, 0xFFFFFF63u);
}

TEST(UartModel, LogsOtherRegistersWithoutSendingAnything) {
  UartModel uart(UartTiming{});
  EXPECT_EQ(uart.read(0x0C, 4, kOrigin), 0u);  // LCR
  uart.write(0x04, 4, 0x0F, kOrigin);           // IER
  EXPECT_EQ(uart.wire(), "");
  ASSERT_EQ(uart.accesses().size(), 2u);
  EXPECT_EQ(uart.accesses()[0].offset, 0x0Cu);
  EXPECT_FALSE(uart.accesses()[0].is_write);
  EXPECT_EQ(uart.accesses()[1].offset, 0x04u);
  EXPECT_TRUE(uart.accesses()[1].is_write);
}

class UartWriter : public BoardTest {
 protected:
  // Runs the string writer with poll_mask in s0, the LSR bit it waits for. Checking that the halt
  // is at "done" tells the intended end from an endless loop elsewhere in the snippet.
  Snippet run_writer(std::uint32_t poll_mask) {
    Snippet s = load("uart_put_string");
    board().set_gpr(board::reg::s0, poll_mask);
    const auto stop = board().run(kBudget);
    EXPECT_EQ(stop.reason, StopReason::halted) << stop.cause;
    EXPECT_EQ(stop.pc, s.label("done"));
    return s;
  }
};

TEST_F(UartWriter, PollingTransmitterEmptyGetsEveryByteOutInTime) {
  const Snippet s = run_writer(board::kLsrTransmitterEmpty);
  EXPECT_EQ(board().console(), "hi!\n");
  EXPECT_EQ(board().uart_stores_while_busy(), 0u);

  // Default timing: at reset one read of 0x00 and two of 0x20; after a store two and two.
  struct Seen {
    // One log entry cut down to what the guest code determines. The defaulted comparison lets a
    // whole row be checked at once.
    bool is_write;
    std::uint32_t offset, value, pc;
    bool operator==(const Seen&) const = default;
  };
  const std::uint32_t before = s.label("wait_before"), store = s.label("store"),
                      after = s.label("wait_after");
  const std::vector<Seen> expected_start = {
      {false, kLsr, 0x00, before}, {false, kLsr, 0x20, before}, {false, kLsr, 0x20, before},
      {false, kLsr, 0x60, before}, {true, kThr, 'h', store},     {false, kLsr, 0x00, after},
      {false, kLsr, 0x00, after},  {false, kLsr, 0x20, after},   {false, kLsr, 0x20, after},
      {false, kLsr, 0x60, after},  {false, kLsr, 0x60, before},  {true, kThr, 'i', store}};
  const auto& log = board().uart_accesses();
  ASSERT_GE(log.size(), expected_start.size());
  EXPECT_EQ(log[0].instruction_count, 7u);  // the set-up, lbu, beqz and its delay slot
  for (std::size_t i = 0; i < expected_start.size(); ++i) {
    const UartAccess& a = log[i];
    EXPECT_EQ((Seen{a.is_write, a.offset, a.value, a.pc}), expected_start[i]) << "access " << i;
  }

  // Starting from zero also demands that the first entry has a sequence and an instruction count
  // above zero; the count is 7, as checked above.
  std::uint64_t last_sequence = 0, last_count = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const UartAccess& a = log[i];
    EXPECT_EQ(a.size, 4u);
    // The snippet reaches the UART through its uncached KSEG1 address, so LSR at offset 0x14 is
    // logged as 0xBE000C14.
    EXPECT_EQ(a.virtual_address, 0xBE000C00 + a.offset);
    EXPECT_TRUE(a.is_write ? a.offset == kThr : a.offset == kLsr) << "access " << i;
    EXPECT_GT(a.sequence, last_sequence);
    EXPECT_GT(a.instruction_count, last_count);
    last_sequence = a.sequence;
    last_count = a.instruction_count;
    if (a.is_write) {
      // Each store follows a read of "transmitter empty" and is waited out the same way.
      ASSERT_GT(i, 0u);
      ASSERT_LT(i + 1, log.size());
      EXPECT_EQ(log[i - 1].value & board::kLsrTransmitterEmpty, board::kLsrTransmitterEmpty);
      // Skips the reads that still show the transmitter busy. For 'h', entry 4, it passes entries
      // 5 to 8 and stops at 9, which reads 0x60. Reaching the end of the log means the polling
      // ended before the character had left.
      std::size_t next = i + 1;
      while (next < log.size() && !log[next].is_write &&
             (log[next].value & board::kLsrTransmitterEmpty) == 0) {
        ++next;
      }
      EXPECT_LT(next, log.size()) << "store " << i << " was not waited out";
    }
  }
}

TEST_F(UartWriter, PollingOnlyHoldingRegisterEmptyIsCaught) {
  run_writer(board::kLsrHoldingRegisterEmpty);
  EXPECT_EQ(board().console(), "hi!\n");
  // All four stores are early, the first one too: at reset the second read already shows 0x20, so
  // the loop goes on while the previous character is still shifting. The console text is right all
  // the same, so only this count reveals the mistake.
  EXPECT_EQ(board().uart_stores_while_busy(), 4u);
  for (const UartAccess& a : board().uart_accesses()) {
    if (a.is_write) {
      EXPECT_TRUE(a.transmitter_busy) << "store of " << a.value;
    }
  }
}

TEST_F(UartWriter, TimingComesFromTheBoardConfig) {
  board::BoardConfig config;
  config.uart = UartTiming{0, 0, 0, 0};
  // Replaces the fixture's board, so it has to come before run_writer, which loads the snippet and
  // sets s0 on the current board.
  create_board(config);
  run_writer(board::kLsrTransmitterEmpty);
  EXPECT_EQ(board().console(), "hi!\n");
  // No busy reads at all: one LSR read before and one after each of the four characters.
  EXPECT_EQ(board().uart_accesses().size(), 4u * 3);
}

struct OtherAccess {
  const char* name;
  std::uint32_t word;   // one access through t0 = the UART base (or t1, its KSEG0 view)
  bool is_write;
  std::uint32_t offset;
  unsigned size;
  std::uint32_t virtual_address;
  const char* wire;
};

void PrintTo(const OtherAccess& a, std::ostream* os) { *os << a.name; }

// BoardTest is already a GoogleTest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class UartRegisterAccess : public BoardTest, public testing::WithParamInterface<OtherAccess> {};

TEST_P(UartRegisterAccess, IsLoggedWithOffsetSizeAndView) {
  const OtherAccess& c = GetParam();
  // The access under test, then a branch to itself with a nop in its delay slot. That endless loop
  // is what ends the run as halted.
  load_words(0x80001000, {c.word, 0x1000FFFF, 0x00000000});
  board().set_gpr(board::reg::t0, 0xBE000C00);
  board().set_gpr(board::reg::t1, 0x9E000C00);
  // 'A', the byte that the sb row stores; it is the one row that expects something on the wire.
  board().set_gpr(board::reg::t2, 0x41);
  ASSERT_EQ(board().run(kBudget).reason, StopReason::halted);
  ASSERT_EQ(board().uart_accesses().size(), 1u);
  const UartAccess& a = board().uart_accesses()[0];
  EXPECT_EQ(a.is_write, c.is_write);
  EXPECT_EQ(a.offset, c.offset);
  EXPECT_EQ(a.size, c.size);
  EXPECT_EQ(a.virtual_address, c.virtual_address);
  EXPECT_EQ(a.pc, 0x80001000u);
  // The count is of instructions completed before the access, and the access is the first
  // instruction of the run.
  EXPECT_EQ(a.instruction_count, 0u);
  EXPECT_EQ(board().console(), c.wire);
}

// Offsets are unsigned differences from the UART base: in the last row 0xBE000000 - 0xBE000C00
// wraps to 0xFFFFF400. The KSEG0 row keeps offset 0x14 although its virtual address differs. The
// read_rbr row shares offset 0 with THR, and a read there sends nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, UartRegisterAccess,
    testing::Values(
        OtherAccess{"read_lcr", 0x8D0B000C, false, 0x0C, 4, 0xBE000C0C, ""},  // lw t3, 12(t0)
        OtherAccess{"write_ier", 0xAD000004, true, 0x04, 4, 0xBE000C04, ""},  // sw zero, 4(t0)
        OtherAccess{"read_rbr", 0x8D0B0000, false, 0x00, 4, 0xBE000C00, ""},  // lw t3, 0(t0)
        OtherAccess{"byte_store_to_thr", 0xA10A0000, true, 0x00, 1, 0xBE000C00,
                    "A"},                                                     // sb t2, 0(t0)
        OtherAccess{"lsr_through_kseg0", 0x8D2B0014, false, 0x14, 4, 0x9E000C14,
                    ""},                                                      // lw t3, 20(t1)
        OtherAccess{"elsewhere_in_the_page", 0x8D0BF400, false, 0xFFFFF400, 4, 0xBE000000,
                    ""}),                                                     // lw t3, -3072(t0)
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marlune::test
