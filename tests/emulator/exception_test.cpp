// CPU exceptions and accesses that find no memory end a run with the faulting instruction's PC,
// the cause and, where there is one, the faulting address; the host never goes down with them.
#include <gtest/gtest.h>

#include <optional>

#include "emulator/board.hpp"
#include "board_fixture.hpp"

namespace marlune::test {
namespace {

using board::StopReason;

struct Fault {
  const char* name;
  std::vector<std::uint32_t> words;  // placed and entered at 0x80001000
  std::string cause;
  int number;                        // Unicorn's exception number; -1 for a memory fault
  std::uint32_t pc;
  std::uint64_t executed;            // instructions before the faulting one
  std::optional<std::uint32_t> address;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class FaultingProgram : public BoardTest, public testing::WithParamInterface<Fault> {};

TEST_P(FaultingProgram, StopsWithPcCauseAndAddress) {
  const Fault& f = GetParam();
  ASSERT_TRUE(board().load_raw(words_to_bytes(f.words), 0x80001000));
  const auto stop = board().run(kBudget);
  ASSERT_EQ(stop.reason, StopReason::exception);
  EXPECT_EQ(stop.cause, f.cause);
  EXPECT_EQ(stop.exception_number, f.number);
  EXPECT_EQ(stop.pc, f.pc);
  EXPECT_EQ(board().pc(), f.pc);
  EXPECT_EQ(stop.instructions, f.executed);
  EXPECT_EQ(stop.fault_address, f.address);
}

constexpr std::uint32_t kNop = 0x00000000;
constexpr std::uint32_t kBreak = 0x0000000D;

INSTANTIATE_TEST_SUITE_P(
    Table, FaultingProgram,
    testing::Values(
        Fault{"break", {kNop, kBreak}, "break", 18, 0x80001004, 1, std::nullopt},
        Fault{"syscall", {kNop, kNop, 0x0000000C}, "syscall", 17, 0x80001008, 2, std::nullopt},
        Fault{"reserved_instruction", {kNop, 0xFC000000},  // sd: 64-bit only
              "reserved instruction", 20, 0x80001004, 1, std::nullopt},
        Fault{"no_fpu", {0x44800000},  // mtc1 zero, $f0
              "coprocessor unusable", 19, 0x80001000, 0, std::nullopt},
        Fault{"break_in_delay_slot", {0x10000002, kBreak, kNop, kNop},  // b +2 ; break
              "break", 18, 0x80001004, 1, std::nullopt},
        Fault{"misaligned_word_load",
              {0x3C048000, 0x8C880001},  // lui a0, 0x8000 ; lw t0, 1(a0)
              "address error on load or fetch", 12, 0x80001004, 1, 0x80000001},
        Fault{"misaligned_halfword_load",
              {0x3C048000, kNop, 0x84880003},  // lui a0, 0x8000 ; nop ; lh t0, 3(a0)
              "address error on load or fetch", 12, 0x80001008, 2, 0x80000003},
        Fault{"misaligned_store",
              {0x3C048000, 0xAC880002, kBreak},  // lui a0, 0x8000 ; sw t0, 2(a0)
              "address error on store", 13, 0x80001004, 1, 0x80000002},
        Fault{"misaligned_jump",
              {0x3C048000, 0x34841102, 0x00800008, kNop},  // a0 = 0x80001102 ; jr a0 ; nop
              "address error on load or fetch", 12, 0x80001102, 4, 0x80001102},
        Fault{"load_through_the_tlb", {kNop, 0x8C080100},  // lw t0, 0x100(zero)
              "TLB miss on load or fetch", 26, 0x80001004, 1, 0x00000100},
        Fault{"store_through_the_tlb", {0xAC080104},  // sw t0, 0x104(zero)
              "TLB miss on store", 27, 0x80001000, 0, 0x00000104},
        Fault{"load_from_no_memory",
              {0x3C048800, kNop, 0x8C880000},  // lui a0, 0x8800 ; nop ; lw t0, 0(a0)
              "read from unmapped memory", -1, 0x80001008, 2, 0x88000000},
        Fault{"store_to_no_memory",
              {0x3C048800, 0xAC880004, kBreak},  // lui a0, 0x8800 ; sw t0, 4(a0)
              "write to unmapped memory", -1, 0x80001004, 1, 0x88000004},
        Fault{"jump_to_no_memory",
              {0x3C048800, 0x00800008, kNop},  // lui a0, 0x8800 ; jr a0 ; nop
              "fetch from unmapped memory", -1, 0x88000000, 3, 0x88000000},
        Fault{"overflow",
              {0x3C087FFF, 0x3508FFFF, 0x01084820, kNop},  // t0 = 0x7FFFFFFF ; add t1, t0, t0
              "arithmetic overflow", 21, 0x80001008, 2, std::nullopt},
        Fault{"trap", {kNop, 0x00000034},  // teq zero, zero
              "trap", 22, 0x80001004, 1, std::nullopt},
        Fault{"after_a_loop",
              {0x24080003, 0x2508FFFF, 0x1500FFFE, kNop, kBreak},  // t0 = 3 ; 1: t0-- ; bnez 1b
              "break", 18, 0x80001010, 1 + 3 * 3, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoardTest, RunsOnAfterAnException) {
  load_words(0x80001000, {kBreak, 0x24020005, 0x1000FFFF, kNop});  // break ; li v0, 5 ; b .
  auto stop = board().run(kBudget);
  ASSERT_EQ(stop.reason, StopReason::exception);
  board().set_pc(stop.pc + 4);
  stop = board().run(kBudget);
  EXPECT_EQ(stop.reason, StopReason::halted);
  EXPECT_EQ(board().gpr(board::reg::v0), 5u);
}

TEST_F(BoardTest, ReportsAFetchFaultAtTheEntry) {
  board().set_pc(0x88000000);  // beyond the RAM
  const auto stop = board().run(kBudget);
  ASSERT_EQ(stop.reason, StopReason::exception);
  EXPECT_EQ(stop.cause, "fetch from unmapped memory");
  EXPECT_EQ(stop.pc, 0x88000000u);
  EXPECT_EQ(stop.instructions, 0u);
}

TEST_F(BoardTest, ReportsUserModeOnKernelAddressesAsAnAddressError) {
  board().set_status(0x00000010);  // KSU = user
  load_words(0x80001000, {kNop});
  const auto stop = board().run(kBudget);
  ASSERT_EQ(stop.reason, StopReason::exception);
  EXPECT_EQ(stop.exception_number, 12);
  EXPECT_EQ(stop.pc, 0x80001000u);
}

}  // namespace
}  // namespace marlune::test
