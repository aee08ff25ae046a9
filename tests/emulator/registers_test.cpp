// Registers by name and number, as the tests set them and the program sees them.
#include <gtest/gtest.h>

#include "emulator/board.hpp"
#include "board_fixture.hpp"

namespace marlune::test {
namespace {

using board::gpr_name;
using board::gpr_number;
namespace reg = board::reg;

TEST(RegisterNames, NameEveryGeneralRegisterBothWays) {
  for (unsigned n = 0; n < 32; ++n) EXPECT_EQ(gpr_number(gpr_name(n)), n) << gpr_name(n);
  EXPECT_EQ(gpr_name(reg::a0), "a0");
  EXPECT_EQ(gpr_name(reg::fp), "fp");
  EXPECT_EQ(gpr_number("s8"), reg::fp);
  EXPECT_EQ(gpr_number("$31"), reg::ra);
  EXPECT_EQ(gpr_number("$0"), reg::zero);
  for (const char* bad : {"", "a4", "$32", "$", "$3x", "A0"}) {
    EXPECT_EQ(gpr_number(bad), std::nullopt) << bad;
  }
}

TEST_F(BoardTest, KeepsWhatTheTestSetsInEveryRegister) {
  for (unsigned n = 1; n < 32; ++n) board().set_gpr(n, 0x01010101 * n);
  board().set_gpr(reg::zero, 0xFFFFFFFF);
  board().set_hi(0x11112222);
  board().set_lo(0x33334444);
  board().set_status(0x10400000);
  EXPECT_EQ(board().gpr(reg::zero), 0u);
  for (unsigned n = 1; n < 32; ++n) EXPECT_EQ(board().gpr(n), 0x01010101 * n) << gpr_name(n);
  EXPECT_EQ(board().hi(), 0x11112222u);
  EXPECT_EQ(board().lo(), 0x33334444u);
  EXPECT_EQ(board().status(), 0x10400000u);
}

TEST_F(BoardTest, RunsWithTheRegistersTheTestSet) {
  load_words(0x80001000, {
                             0x00851021,  // addu  v0, a0, a1
                             0x00001810,  // mfhi  v1
                             0x40086000,  // mfc0  t0, $12 (Status)
                             0x1000FFFF,  // b     .
                             0x00000000,  //  nop
                         });
  board().set_gpr(reg::a0, 40);
  board().set_gpr(reg::a1, 2);
  board().set_hi(0xABCD);
  board().set_status(0x10000001);
  ASSERT_EQ(board().run(kBudget).reason, board::StopReason::halted);
  EXPECT_EQ(board().gpr(reg::v0), 42u);
  EXPECT_EQ(board().gpr(reg::v1), 0xABCDu);
  EXPECT_EQ(board().gpr(reg::t0), 0x10000001u);
}

}  // namespace
}  // namespace marlune::test
