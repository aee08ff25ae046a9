// Runs and their stops: stop addresses and arrivals, exact instruction counts, halts and the
// instruction budget.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emulator/board.hpp"
#include "board_fixture.hpp"

namespace marlune::test {
namespace {

using board::StopReason;
namespace reg = board::reg;

class LoopCount : public BoardTest, public testing::WithParamInterface<std::uint32_t> {};

TEST_P(LoopCount, CountsEveryInstructionBeforeAStopAddress) {
  const std::uint32_t turns = GetParam();
  const Snippet s = load("loop_count");
  board().set_gpr(reg::a0, turns);
  board().add_stop(s.label("finished"));
  const auto stop = board().run(kBudget);
  ASSERT_EQ(stop.reason, StopReason::stop_address) << stop.cause;
  EXPECT_EQ(stop.pc, s.label("finished"));
  EXPECT_EQ(board().pc(), s.label("finished"));
  EXPECT_EQ(stop.arrival, 1u);
  EXPECT_EQ(stop.instructions, 1 + 3 * std::uint64_t{turns} + 1);
  EXPECT_EQ(board().instruction_count(), stop.instructions);
  EXPECT_EQ(board().gpr(reg::v0), turns);  // the instruction before the stop has run
}

INSTANTIATE_TEST_SUITE_P(Turns, LoopCount, testing::Values(1u, 2u, 7u, 1000u),
                         [](const auto& info) { return "Turns" + std::to_string(info.param); });

TEST_F(BoardTest, StopsAtTheNthArrivalAndDoesNotCountItAgainOnResuming) {
  const Snippet s = load("loop_count");
  board().set_gpr(reg::a0, 10);
  board().add_stop(s.label("loop"), 4);
  auto stop = board().run(kBudget);
  ASSERT_EQ(stop.reason, StopReason::stop_address);
  EXPECT_EQ(stop.pc, s.label("loop"));
  EXPECT_EQ(stop.arrival, 4u);
  EXPECT_EQ(board().gpr(reg::t0), 3u);
  EXPECT_EQ(stop.instructions, 1 + 3 * 3u);

  board().add_stop(s.label("finished"));
  stop = board().run(kBudget);
  ASSERT_EQ(stop.reason, StopReason::stop_address);
  EXPECT_EQ(stop.pc, s.label("finished"));
  EXPECT_EQ(board().arrivals(s.label("loop")), 10u);
  EXPECT_EQ(board().instruction_count(), 1 + 3 * 10u + 1);
}

TEST_F(BoardTest, StopsOnceAtEachArrivalAskedForAtOneAddress) {
  const Snippet s = load("loop_count");
  board().set_gpr(reg::a0, 6);
  board().add_stop(s.label("loop"), 5);
  board().add_stop(s.label("loop"), 2);
  auto stop = board().run(kBudget);
  EXPECT_EQ(stop.arrival, 2u);
  stop = board().run(kBudget);
  EXPECT_EQ(stop.arrival, 5u);
  EXPECT_EQ(board().gpr(reg::t0), 4u);
  stop = board().run(kBudget);
  EXPECT_EQ(stop.reason, StopReason::halted);
  EXPECT_EQ(board().arrivals(s.label("loop")), 6u);
}

TEST_F(BoardTest, CountsTheEntryAsTheFirstArrival) {
  // Entered at a stop address: its first arrival is the entry itself; the second one follows.
  load_words(0x80001000, {
                             0x25080001,  // addiu t0, t0, 1
                             0x1000FFFE,  // b     0x80001000
                             0x00000000,  //  nop
                         });
  board().add_stop(0x80001000, 1);
  board().add_stop(0x80001000, 2);
  auto stop = board().run(kBudget);
  ASSERT_EQ(stop.reason, StopReason::stop_address);
  EXPECT_EQ(stop.arrival, 1u);
  EXPECT_EQ(stop.instructions, 0u);
  stop = board().run(kBudget);
  ASSERT_EQ(stop.reason, StopReason::stop_address);
  EXPECT_EQ(stop.arrival, 2u);
  EXPECT_EQ(stop.instructions, 3u);
  EXPECT_EQ(board().gpr(reg::t0), 1u);
}

TEST_F(BoardTest, StopsAtAnAddressAddedAfterItsCodeRan) {
  const Snippet s = load("loop_count");
  board().set_gpr(reg::a0, 3);
  ASSERT_EQ(board().run(kBudget).reason, StopReason::halted);
  board().add_stop(s.label("loop"), 2);  // inside a block the emulator has translated
  board().set_pc(s.address);
  const auto stop = board().run(kBudget);
  ASSERT_EQ(stop.reason, StopReason::stop_address);
  EXPECT_EQ(stop.pc, s.label("loop"));
  EXPECT_EQ(stop.instructions, 1 + 3u);
}

TEST_F(BoardTest, RunsOnAfterAWait) {
  load_words(0x80001000, {0x42000020, 0x24020009, 0x1000FFFF, 0x00000000});  // wait ; li v0, 9
  auto stop = board().run(kBudget);
  ASSERT_EQ(stop.reason, StopReason::halted);
  ASSERT_EQ(stop.cause, "wait");
  board().set_pc(0x80001004);
  stop = board().run(kBudget);
  EXPECT_EQ(stop.reason, StopReason::halted);
  EXPECT_EQ(stop.cause, "endless loop");
  EXPECT_EQ(board().gpr(reg::v0), 9u);
}

TEST_F(BoardTest, KeepsCountsExactAcrossABudgetStop) {
  const Snippet s = load("loop_count");
  board().set_gpr(reg::a0, 100);
  board().add_stop(s.label("finished"));
  board().add_stop(s.label("loop"), 40);
  auto stop = board().run(50);  // 1 + 16 turns of three + 1: ends before the 17th bne
  ASSERT_EQ(stop.reason, StopReason::budget_exhausted);
  EXPECT_EQ(stop.instructions, 50u);
  EXPECT_EQ(stop.pc, s.label("loop") + 4);
  EXPECT_EQ(board().gpr(reg::t0), 17u);
  EXPECT_EQ(board().arrivals(s.label("loop")), 17u);
  stop = board().run(kBudget);
  ASSERT_EQ(stop.reason, StopReason::stop_address);
  EXPECT_EQ(stop.arrival, 40u);
  EXPECT_EQ(board().instruction_count(), 1 + 3 * 39u);
  stop = board().run(kBudget);
  ASSERT_EQ(stop.reason, StopReason::stop_address);
  EXPECT_EQ(stop.pc, s.label("finished"));
  EXPECT_EQ(board().instruction_count(), 1 + 3 * 100u + 1);
}

// A budget that ends on a stop address that is not due yet: the arrival there is counted once,
// by the run that ended there, and the next run stops at the arrival asked for.
TEST_F(BoardTest, CountsAnArrivalOnceWhereTheBudgetEnds) {
  const Snippet s = load("loop_count");
  board().set_gpr(reg::a0, 10);
  board().add_stop(s.label("loop"), 5);
  auto stop = board().run(1 + 3 * 3);  // up to the 4th arrival at loop
  ASSERT_EQ(stop.reason, StopReason::budget_exhausted);
  EXPECT_EQ(stop.pc, s.label("loop"));
  EXPECT_EQ(board().arrivals(s.label("loop")), 4u);
  stop = board().run(0);  // ends there again
  ASSERT_EQ(stop.reason, StopReason::budget_exhausted);
  EXPECT_EQ(stop.instructions, 0u);
  EXPECT_EQ(board().arrivals(s.label("loop")), 4u);
  stop = board().run(kBudget);
  ASSERT_EQ(stop.reason, StopReason::stop_address);
  EXPECT_EQ(stop.arrival, 5u);
  EXPECT_EQ(stop.instructions, 3u);
  EXPECT_EQ(board().instruction_count(), 1 + 3 * 4u);
}

// addiu t0, t0, 1 ; b 0x80001000 ; nop, for ever: every budget ends inside the loop's block,
// never in the delay slot, and the run resumed there goes on as if it had not stopped.
struct BudgetCase {
  std::uint64_t budget;
  std::uint64_t executed;
  std::uint32_t pc;
  std::uint32_t t0;
};

class BudgetInALoop : public BoardTest, public testing::WithParamInterface<BudgetCase> {};

TEST_P(BudgetInALoop, EndsTheRunExactlyOnTheBudget) {
  const BudgetCase& c = GetParam();
  load_words(0x80001000, {
                             0x25080001,  // addiu t0, t0, 1
                             0x1000FFFE,  // b     0x80001000
                             0x00000000,  //  nop
                         });
  auto stop = board().run(c.budget);
  ASSERT_EQ(stop.reason, StopReason::budget_exhausted);
  EXPECT_EQ(stop.instructions, c.executed);
  EXPECT_EQ(stop.pc, c.pc);
  EXPECT_EQ(board().pc(), c.pc);
  EXPECT_EQ(board().gpr(reg::t0), c.t0);

  stop = board().run(3);  // one turn from wherever it stopped
  EXPECT_EQ(stop.reason, StopReason::budget_exhausted);
  EXPECT_EQ(stop.instructions, 3u);
  EXPECT_EQ(board().pc(), c.pc);
  EXPECT_EQ(board().gpr(reg::t0), c.t0 + 1);
  EXPECT_EQ(board().instruction_count(), c.executed + 3);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BudgetInALoop,
    testing::Values(BudgetCase{0, 0, 0x80001000, 0}, BudgetCase{1, 1, 0x80001004, 1},
                    BudgetCase{2, 1, 0x80001004, 1},  // the delay slot would be next
                    BudgetCase{3, 3, 0x80001000, 1}, BudgetCase{1000, 1000, 0x80001004, 334},
                    BudgetCase{1001, 1000, 0x80001004, 334},
                    BudgetCase{1002, 1002, 0x80001000, 334}),
    [](const auto& info) { return "Budget" + std::to_string(info.param.budget); });

// The budget that reaches a stop is exactly the instructions it takes to get there (for an
// exception, with the faulting one, which was started): one less runs out first.
struct ReachedCase {
  const char* name;
  std::vector<std::uint32_t> words;  // placed and entered at 0x80001000
  std::optional<std::pair<std::uint32_t, std::uint32_t>> stop_at;  // address, arrival
  std::uint64_t budget;
  StopReason reason;
  std::uint32_t pc;
  std::uint64_t executed;
};

void PrintTo(const ReachedCase& c, std::ostream* os) { *os << c.name; }

class BudgetReaching : public BoardTest, public testing::WithParamInterface<ReachedCase> {
 protected:
  board::Stop run_with(std::uint64_t budget) {
    const ReachedCase& c = GetParam();
    create_board({});
    EXPECT_TRUE(board().load_raw(words_to_bytes(c.words), 0x80001000));
    if (c.stop_at) board().add_stop(c.stop_at->first, c.stop_at->second);
    return board().run(budget);
  }
};

TEST_P(BudgetReaching, ReachesTheStopAndOneLessDoesNot) {
  const ReachedCase& c = GetParam();
  auto stop = run_with(c.budget);
  EXPECT_EQ(stop.reason, c.reason) << stop.cause;
  EXPECT_EQ(stop.pc, c.pc);
  EXPECT_EQ(stop.instructions, c.executed);

  stop = run_with(c.budget - 1);
  EXPECT_EQ(stop.reason, StopReason::budget_exhausted) << stop.cause;
  EXPECT_LE(stop.instructions, c.budget - 1);
}

constexpr std::uint32_t kNop = 0x00000000;
constexpr std::uint32_t kBreak = 0x0000000D;
constexpr std::uint32_t kLoopWords[] = {0x25080001, 0x1000FFFE, kNop};  // addiu ; b 0x80001000

INSTANTIATE_TEST_SUITE_P(
    Table, BudgetReaching,
    testing::Values(
        ReachedCase{"stop_inside_a_block",
                    {std::begin(kLoopWords), std::end(kLoopWords)},
                    std::pair{0x80001004u, 3u}, 7, StopReason::stop_address, 0x80001004, 7},
        ReachedCase{"stop_at_a_block_start",
                    {std::begin(kLoopWords), std::end(kLoopWords)},
                    std::pair{0x80001000u, 3u}, 6, StopReason::stop_address, 0x80001000, 6},
        ReachedCase{"stop_in_a_delay_slot",  // the run ends there, as asked
                    {std::begin(kLoopWords), std::end(kLoopWords)},
                    std::pair{0x80001008u, 2u}, 5, StopReason::stop_address, 0x80001008, 5},
        ReachedCase{"halt", {0x1000FFFF, kNop}, std::nullopt, 2, StopReason::halted, 0x80001000,
                    2},  // b . ; nop: found on its second turn
        ReachedCase{"wait", {kNop, 0x42000020}, std::nullopt, 2, StopReason::halted, 0x80001004,
                    2},
        ReachedCase{"break", {kNop, kNop, kBreak}, std::nullopt, 3, StopReason::exception,
                    0x80001008, 2},
        ReachedCase{"break_in_a_delay_slot", {0x10000002, kBreak, kNop, kNop}, std::nullopt, 2,
                    StopReason::exception, 0x80001004, 1},
        ReachedCase{"load_from_no_memory",
                    {0x3C048800, kNop, 0x8C880000},  // lui a0, 0x8800 ; nop ; lw t0, 0(a0)
                    std::nullopt, 3, StopReason::exception, 0x80001008, 2},
        ReachedCase{"jump_to_no_memory",
                    {0x3C048800, 0x00800008, kNop},  // lui a0, 0x8800 ; jr a0 ; nop
                    std::nullopt, 4, StopReason::exception, 0x88000000, 3}),
    [](const auto& info) { return std::string(info.param.name); });

struct LoopCase {
  const char* name;
  std::vector<std::uint32_t> words;  // placed at 0x80001000
  StopReason reason;
  std::uint32_t pc;
  const char* cause;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class EndlessLoop : public BoardTest, public testing::WithParamInterface<LoopCase> {};

TEST_P(EndlessLoop, IsAHaltOnlyWhenItChangesNothing) {
  const LoopCase& c = GetParam();
  ASSERT_TRUE(board().load_raw(words_to_bytes(c.words), 0x80001000));
  const auto stop = board().run(10'000);
  EXPECT_EQ(stop.reason, c.reason) << stop.cause;
  EXPECT_EQ(stop.pc, c.pc);
  EXPECT_EQ(stop.cause, c.cause);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EndlessLoop,
    testing::Values(
        LoopCase{"b_dot", {0x1000FFFF, 0x00000000}, StopReason::halted, 0x80001000,
                 "endless loop"},  // b . ; nop
        LoopCase{"j_dot", {0x08000400, 0x00000000}, StopReason::halted, 0x80001000,
                 "endless loop"},  // j 0x80001000 ; nop
        LoopCase{"beq_same_register", {0x1108FFFF, 0x00000000}, StopReason::halted, 0x80001000,
                 "endless loop"},  // beq t0, t0, . ; nop
        LoopCase{"ssnop_in_delay_slot", {0x1000FFFF, 0x00000040}, StopReason::halted, 0x80001000,
                 "endless loop"},  // b . ; ssnop
        LoopCase{"after_other_code", {0x00000000, 0x00000000, 0x1000FFFF, 0x00000000},
                 StopReason::halted, 0x80001008, "endless loop"},
        LoopCase{"wait", {0x42000020}, StopReason::halted, 0x80001000, "wait"},
        LoopCase{"work_in_delay_slot", {0x1000FFFF, 0x25080001},  // b . ; addiu t0, t0, 1
                 StopReason::budget_exhausted, 0x80001000, ""},
        LoopCase{"three_instruction_loop", {0x25080001, 0x1000FFFE, 0x00000000},
                 StopReason::budget_exhausted, 0x80001004, ""}),  // 10,000 = 3,333 turns + 1
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marlune::test
