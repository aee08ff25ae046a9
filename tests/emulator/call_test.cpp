// call(): a routine entered the o32 way with eight arguments, returning to the board.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "emulator/board.hpp"
#include "board_fixture.hpp"

namespace marlune::test {
namespace {

using board::StopReason;
namespace reg = board::reg;

// 32 MiB into the RAM, well away from the stack at 15 MiB, so the stored arguments cannot
// overwrite the routine.
constexpr std::uint32_t kRoutine = 0x82000000;  // where the loader's routines are linked
constexpr std::uint32_t kStackPointer = 0x80F00000;

// The host's own calculation of what the routine should return. Each argument has a different
// power of 3 as its weight, so swapped arguments change the result for the sets below: 1 to 8 in
// order give 1, 5, 18, 58, 179, 543, 1636 and at last 4916. Unsigned arithmetic wraps at 32 bits,
// as the registers do.
std::uint32_t horner8(const std::array<std::uint32_t, 8>& args) {
  std::uint32_t v = 0;
  for (std::uint32_t a : args) v = v * 3 + a;
  return v;
}

class Call : public BoardTest, public testing::WithParamInterface<std::array<std::uint32_t, 8>> {
 protected:
  void SetUp() override {
    // The base class has to set up first, because place() works on its board.
    BoardTest::SetUp();
    place(load_snippet("horner8"), kRoutine);
  }
};

TEST_P(Call, PassesEightArgumentsTheO32Way) {
  const auto& args = GetParam();
  // Marks the 16 bytes of the home area and the 16 for arguments 5 to 8, so that a write to the
  // first or a missing write to the second shows.
  ASSERT_TRUE(board().fill(kStackPointer, 32, 0xEE));
  // s0 belongs to the caller under o32, so this value has to be the same after the call.
  board().set_gpr(reg::s0, 0x5A5A5A5A);
  const auto result = board().call(kRoutine, args, kStackPointer, kBudget);
  ASSERT_TRUE(result.returned()) << result.stop.cause;
  EXPECT_EQ(result.v0, horner8(args));
  EXPECT_EQ(result.stop.pc, board().config().call_return_address);
  // Arguments 5 to 8 above the 16-byte home area, which the caller leaves alone.
  EXPECT_EQ(*board().read(kStackPointer, 16), std::vector<std::uint8_t>(16, 0xEE));
  // Argument 5 lies at sp + 16 and argument 8 at sp + 28.
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(*board().read_word(kStackPointer + 16 + 4 * i), args[4 + i]);
  }
  EXPECT_EQ(board().gpr(reg::sp), kStackPointer);
  EXPECT_EQ(board().gpr(reg::s0), 0x5A5A5A5Au);
}

// The names of the three argument sets below, in their order.
const char* const kArgumentSetNames[] = {"Ascending", "Descending", "ExtremeWords"};

// The names are looked up by index, so a set added here needs a name at the same place in
// kArgumentSetNames. The last set brings in the sign bit, the largest words and overflow.
INSTANTIATE_TEST_SUITE_P(
    Args, Call,
    testing::Values(std::array<std::uint32_t, 8>{1, 2, 3, 4, 5, 6, 7, 8},
                      std::array<std::uint32_t, 8>{8, 7, 6, 5, 4, 3, 2, 1},
                      std::array<std::uint32_t, 8>{0xFFFFFFFF, 0, 0x80000000, 1, 0x7FFFFFFF,
                                                   0x12345678, 0, 0xDEADBEEF}),
    [](const auto& info) { return std::string(kArgumentSetNames[info.index]); });

// The routine is placed once and called five times on one board. The expected result is 2917 * n +
// 729, different for each n, so a v0 left over from the call before would not pass.
TEST_F(BoardTest, CallsOneRoutineAgainAndAgain) {
  place(load_snippet("horner8"), kRoutine);
  for (std::uint32_t n = 0; n < 5; ++n) {
    const std::array<std::uint32_t, 8> args = {n, n + 1, 0, 0, 0, 0, 0, n};
    const auto result = board().call(kRoutine, args, kStackPointer, kBudget);
    ASSERT_TRUE(result.returned()) << result.stop.cause;
    EXPECT_EQ(result.v0, horner8(args)) << "call " << n;
  }
}

// The loop never reaches the return address, and the stop has to say so as a halt at the routine
// instead of passing for a return.
TEST_F(BoardTest, ReportsACallThatNeverReturns) {
  load_words(kRoutine, {0x1000FFFF, 0x00000000});  // b . ; nop
  const std::array<std::uint32_t, 1> args = {1};
  const auto result = board().call(kRoutine, args, kStackPointer, kBudget);
  EXPECT_FALSE(result.returned());
  EXPECT_EQ(result.stop.reason, StopReason::halted);
  EXPECT_EQ(result.stop.pc, kRoutine);
}

// jr ra and its delay slot are two instructions and run together or not at all. A budget of 2
// returns exactly; a budget of 1 runs neither, so the count is 0 and the PC still stands at the
// jump.
TEST_F(BoardTest, ReturnsOnABudgetThatEndsAtTheReturn) {
  load_words(kRoutine, {0x03E00008, 0x00000000});  // jr ra ; nop
  auto result = board().call(kRoutine, {}, kStackPointer, 2);
  ASSERT_TRUE(result.returned()) << result.stop.cause;
  EXPECT_EQ(result.stop.instructions, 2u);
  result = board().call(kRoutine, {}, kStackPointer, 1);  // not into the delay slot
  EXPECT_EQ(result.stop.reason, StopReason::budget_exhausted);
  EXPECT_EQ(result.stop.pc, kRoutine);
  EXPECT_EQ(result.stop.instructions, 0u);
}

TEST_F(BoardTest, RefusesStackArgumentsOutsideRam) {
  // Four arguments travel in registers, so the fifth is the first that needs the stack, at
  // 0x00001010 here, an address outside the KSEG0 and KSEG1 windows onto the RAM.
  const std::array<std::uint32_t, 5> args = {1, 2, 3, 4, 5};
  const std::uint64_t before = board().instruction_count();
  const auto result = board().call(kRoutine, args, 0x00001000, kBudget);
  EXPECT_EQ(result.stop.reason, StopReason::argument_not_stored);
  EXPECT_EQ(board().instruction_count(), before) << "nothing ran";
  EXPECT_NE(result.stop.cause.find("argument 5"), std::string::npos) << result.stop.cause;
}

}  // namespace
}  // namespace marlune::test
