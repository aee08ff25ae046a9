// Runs and their stops: stop addresses and arrivals, exact instruction counts, halts and the
// instruction budget.
#include <gtest/gtest.h>

#include <string>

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
  auto stop = board().run(50);
  ASSERT_EQ(stop.reason, StopReason::budget_exhausted);
  EXPECT_LE(stop.instructions, 50u);
  EXPECT_GT(stop.instructions + 4, 50u);  // no block of this loop is longer than 4
  stop = board().run(kBudget);
  ASSERT_EQ(stop.reason, StopReason::stop_address);
  EXPECT_EQ(board().instruction_count(), 1 + 3 * 100u + 1);
}

TEST_F(BoardTest, EndsARunOnTheBudgetBeforeTheBlockThatWouldPassIt) {
  load_words(0x80001000, {
                             0x25080001,  // addiu t0, t0, 1
                             0x1000FFFE,  // b     0x80001000
                             0x00000000,  //  nop
                         });
  auto stop = board().run(1000);
  ASSERT_EQ(stop.reason, StopReason::budget_exhausted);
  EXPECT_EQ(stop.instructions, 999u);  // 333 turns of three
  EXPECT_EQ(board().gpr(reg::t0), 333u);
  EXPECT_EQ(stop.pc, 0x80001000u);
  EXPECT_EQ(board().pc(), 0x80001000u);

  stop = board().run(0);
  EXPECT_EQ(stop.reason, StopReason::budget_exhausted);
  EXPECT_EQ(stop.instructions, 0u);
  EXPECT_EQ(board().gpr(reg::t0), 333u);
}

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
                 StopReason::budget_exhausted, 0x80001000, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marlune::test
