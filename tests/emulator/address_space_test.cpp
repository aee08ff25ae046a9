// KSEG0 and KSEG1 reach the same physical memory, for the program and for the tests' own
// access; everything else is refused.
#include <gtest/gtest.h>

#include "emulator/board.hpp"
#include "board_fixture.hpp"

namespace marlune::test {
namespace {

using board::Board;
using board::StopReason;
namespace reg = board::reg;

struct Views {
  const char* name;
  std::uint32_t store_base;  // the program stores through this view...
  std::uint32_t load_base;   // ...and loads back through this one
};

void PrintTo(const Views& v, std::ostream* os) { *os << v.name; }

class Aliasing : public BoardTest, public testing::WithParamInterface<Views> {};

TEST_P(Aliasing, AStoreThroughOneViewIsSeenThroughTheOther) {
  constexpr std::uint32_t kPhysical = 0x03FFF000;  // near the end of the 64 MiB RAM
  load_words(0x80001000, {
                             0xAC860000,  // sw   a2, 0(a0)
                             0x8CA20000,  // lw   v0, 0(a1)
                             0x1000FFFF,  // b    .
                             0x00000000,  //  nop
                         });
  board().set_gpr(reg::a0, GetParam().store_base | kPhysical);
  board().set_gpr(reg::a1, GetParam().load_base | kPhysical);
  board().set_gpr(reg::a2, 0x5EED1234);
  EXPECT_EQ(board().run(kBudget).reason, StopReason::halted);
  EXPECT_EQ(board().gpr(reg::v0), 0x5EED1234u);
  EXPECT_EQ(*board().read_word(0x80000000 | kPhysical), 0x5EED1234u);
  EXPECT_EQ(*board().read_word(0xA0000000 | kPhysical), 0x5EED1234u);
}

INSTANTIATE_TEST_SUITE_P(Table, Aliasing,
                         testing::Values(Views{"kseg0_to_kseg1", 0x80000000, 0xA0000000},
                                           Views{"kseg1_to_kseg0", 0xA0000000, 0x80000000},
                                           Views{"kseg1_to_kseg1", 0xA0000000, 0xA0000000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoardTest, RunsCodeThroughKseg1) {
  load_words(0xA0002000, {
                             0x24020007,  // li   v0, 7
                             0x1000FFFF,  // b    .
                             0x00000000,  //  nop
                         });
  const auto stop = board().run(kBudget);
  EXPECT_EQ(stop.reason, StopReason::halted);
  EXPECT_EQ(stop.pc, 0xA0002004u);
  EXPECT_EQ(board().gpr(reg::v0), 7u);
  EXPECT_EQ(*board().read_word(0x80002000), 0x24020007u);  // the same bytes, cached view
}

TEST_F(BoardTest, RunsCodeTheHostRewroteAfterItRan) {
  load_words(0x80001000, {0x24020001, 0x1000FFFF, 0});  // li v0, 1; b .; nop
  ASSERT_EQ(board().run(kBudget).reason, StopReason::halted);
  ASSERT_EQ(board().gpr(reg::v0), 1u);
  ASSERT_TRUE(board().write_word(0x80001000, 0x24020002));  // li v0, 2
  board().set_pc(0x80001000);
  ASSERT_EQ(board().run(kBudget).reason, StopReason::halted);
  EXPECT_EQ(board().gpr(reg::v0), 2u);
}

struct HostAccess {
  const char* name;
  std::uint32_t address;
  std::uint32_t size;
  bool allowed;
};

void PrintTo(const HostAccess& a, std::ostream* os) { *os << a.name; }

class HostMemoryAccess : public BoardTest, public testing::WithParamInterface<HostAccess> {};

TEST_P(HostMemoryAccess, ReachesRamThroughKseg0AndKseg1Only) {
  const HostAccess& a = GetParam();
  const std::vector<std::uint8_t> bytes(a.size, 0x5A);
  EXPECT_EQ(static_cast<bool>(board().write(a.address, bytes)), a.allowed);
  const auto read = board().read(a.address, a.size);
  ASSERT_EQ(static_cast<bool>(read), a.allowed);
  if (a.allowed) {
    EXPECT_EQ(*read, bytes);
  } else {
    EXPECT_FALSE(read.error().empty());
  }
  EXPECT_EQ(static_cast<bool>(board().fill(a.address, a.size, 0)), a.allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostMemoryAccess,
    testing::Values(HostAccess{"kseg0_first_word", 0x80000000, 4, true},
                      HostAccess{"kseg1_last_word", 0xA3FFFFFC, 4, true},
                      HostAccess{"kuseg", 0x00001000, 4, false},
                      HostAccess{"kseg2", 0xC0000000, 4, false},
                      HostAccess{"past_ram_end", 0x84000000, 4, false},
                      HostAccess{"across_ram_end", 0x83FFFFFE, 4, false},
                      HostAccess{"across_segment_end", 0x9FFFFFFC, 8, false},
                      HostAccess{"uart_is_not_ram", 0xBE000C00, 4, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardCreation, RefusesRamSizesItCannotMap) {
  for (std::uint32_t size : {0u, 0x1001u, 0x1E001000u, 0x20000000u}) {
    board::BoardConfig config;
    config.ram_size = size;
    auto created = Board::create(config);
    EXPECT_FALSE(created) << "RAM size " << size;
  }
  board::BoardConfig config;
  config.ram_size = 0x03100000;  // just holds the largest probability table, to 0x030F5DF7
  auto created = Board::create(config);
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE((*created)->write_word(0x830F5DF4, 1));
  EXPECT_FALSE((*created)->write_word(0x83100000, 1));
}

TEST(BoardCreation, SelectsA24KcAndSetsTheDefaultStatus) {
  auto created = Board::create();
  ASSERT_TRUE(created) << created.error();
  Board& b = **created;
  EXPECT_EQ(b.status(), 0x10000000u);
  // A 24Kc has no FPU: a coprocessor 1 instruction is refused.
  ASSERT_TRUE(b.load_raw(words_to_bytes(std::vector<std::uint32_t>{0x44800000}),  // mtc1 zero, $f0
                         0x80001000));
  const auto stop = b.run(kBudget);
  EXPECT_EQ(stop.reason, StopReason::exception);
  EXPECT_EQ(stop.cause, "coprocessor unusable");
}

}  // namespace
}  // namespace marlune::test
