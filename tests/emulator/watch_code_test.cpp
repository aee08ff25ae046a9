// watch_code: mtc0 (register, select, value), CACHE (operation, address), sync and ehb are
// recorded with exact instruction counts and one sequence, at the scanned address and at its
// alias, and only while the scanned word is still there.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "emulator/board.hpp"
#include "emulator/mips_instruction.hpp"
#include "board_fixture.hpp"

namespace marlune::test {
namespace {

using board::BarrierKind;
using board::StopReason;
namespace reg = board::reg;

constexpr std::uint32_t kStatusValue = 0x10000000;
constexpr std::uint32_t kCompareValue = 0x12345678;
constexpr std::uint32_t kIntCtlValue = 0x000000E0;
// Address of the first of the two cache lines the snippet works on, handed over in a0.
constexpr std::uint32_t kLines = 0x82000000;
constexpr unsigned kHitWritebackInvalidateD = board::mips::kCacheHitWritebackInvalidateD;
constexpr unsigned kHitInvalidateI = board::mips::kCacheHitInvalidateI;

class WatchCode : public BoardTest {
 protected:
  // Puts the snippet in RAM and loads the registers it takes its values from, but watches nothing
  // yet. Each test calls watch_code itself, since when and where that happens is what the tests
  // vary.
  void SetUp() override {
    BoardTest::SetUp();
    snippet_ = load_snippet("cp0_and_caches");
    place(snippet_, snippet_.address);
    board().set_gpr(reg::s1, kStatusValue);
    board().set_gpr(reg::s2, kCompareValue);
    board().set_gpr(reg::s3, kIntCtlValue);
    board().set_gpr(reg::a0, kLines);
  }

  // Size in bytes from the snippet's start to its "end" label, the length watch_code is given.
  std::uint32_t length() const { return snippet_.label("end") - snippet_.address; }

  // Sets the pc explicitly, so the same board can run the copy at another address or run the code
  // a second time after it has halted.
  void run_at(std::uint32_t address) {
    board().set_pc(address);
    const auto stop = board().run(kBudget);
    ASSERT_EQ(stop.reason, StopReason::halted) << stop.cause;
  }

  // Checks one full run of the snippet placed at `base`.
  void expect_records_of_one_run(std::uint32_t base) {
    struct Write {
      unsigned reg, select;
      std::uint32_t value, offset;
      bool operator==(const Write&) const = default;
    };
    // Register, select, value and byte offset in the snippet. Registers 12 with select 0 and 12
    // with select 1 are Status and IntCtl, so dropping the select would mix them up.
    const std::vector<Write> expected = {{18, 0, 0, 0},  {19, 0, 0, 4},
                                         {13, 0, 0, 8},  {12, 0, kStatusValue, 12},
                                         {9, 0, 0, 20},  {11, 0, kCompareValue, 24},
                                         {12, 1, kIntCtlValue, 28}};
    std::vector<Write> seen;
    for (const auto& w : board().cp0_writes()) {
      seen.push_back({w.reg, w.select, w.value, w.pc - base});
      // The code runs straight through from base, so the write at offset 24 has 6 instructions
      // before it. This holds only while the board's count starts at zero, which makes this helper
      // fit for the first run on a board.
      EXPECT_EQ(w.instruction_count, (w.pc - base) / 4);
    }
    EXPECT_EQ(seen, expected);

    struct Cache {
      unsigned op;
      std::uint32_t address, offset;
      bool operator==(const Cache&) const = default;
    };
    // For each of the two lines, 32 bytes apart, the data cache is written back before the
    // instruction cache is invalidated; the other way round, a fetch in between could bring back
    // stale code.
    const std::vector<Cache> expected_caches = {{kHitWritebackInvalidateD, kLines, 36},
                                                {kHitInvalidateI, kLines, 40},
                                                {kHitWritebackInvalidateD, kLines + 32, 44},
                                                {kHitInvalidateI, kLines + 32, 48}};
    std::vector<Cache> caches;
    for (const auto& c : board().cache_operations()) {
      caches.push_back({c.op, c.address, c.pc - base});
    }
    EXPECT_EQ(caches, expected_caches);

    ASSERT_EQ(board().barriers().size(), 3u);
    EXPECT_EQ(board().barriers()[0].kind, BarrierKind::ehb);
    EXPECT_EQ(board().barriers()[0].pc, snippet_.label_at("first_ehb", base));
    EXPECT_EQ(board().barriers()[1].kind, BarrierKind::ehb);
    EXPECT_EQ(board().barriers()[1].pc, snippet_.label_at("second_ehb", base));
    EXPECT_EQ(board().barriers()[2].kind, BarrierKind::sync);
    EXPECT_EQ(board().barriers()[2].pc, snippet_.label_at("barrier", base));
    EXPECT_EQ(board().barriers()[2].instruction_count, (board().barriers()[2].pc - base) / 4);

    // One sequence across the three kinds follows program order.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> events;
    // Merges the three logs and sorts them by sequence number. No number may occur twice, and as
    // the code has no backward jump before its end, the pc must rise along with the sequence.
    for (const auto& w : board().cp0_writes()) events.emplace_back(w.sequence, w.pc);
    for (const auto& c : board().cache_operations()) events.emplace_back(c.sequence, c.pc);
    for (const auto& b : board().barriers()) events.emplace_back(b.sequence, b.pc);
    std::sort(events.begin(), events.end());
    for (std::size_t i = 1; i < events.size(); ++i) {
      EXPECT_NE(events[i].first, events[i - 1].first);
      EXPECT_GT(events[i].second, events[i - 1].second) << "event " << i;
    }
  }

  Snippet snippet_;
};

TEST_F(WatchCode, RecordsCp0WritesCacheOperationsAndBarriersInProgramOrder) {
  auto found = board().watch_code(snippet_.address, length());
  ASSERT_TRUE(found) << found.error();
  // watch_code returns how many instructions it found to record: 7 mtc0, 4 CACHE and 3 barriers.
  EXPECT_EQ(*found, 7u + 4 + 3);
  run_at(snippet_.address);
  expect_records_of_one_run(snippet_.address);
}

TEST_F(WatchCode, RecordsTheCopyThatRunsAtTheAliasAddress) {
  // Scanned where the code lies now; the copy at the alias does not exist yet.
  ASSERT_TRUE(board().watch_code(snippet_.address, length(), 0x82000000));
  // The copy has to be placed after watch_code, so that the test proves the alias is matched when
  // the code runs and not when it is scanned.
  place(snippet_, 0x82000000);
  run_at(0x82000000);
  expect_records_of_one_run(0x82000000);
}

TEST_F(WatchCode, IgnoresAnAddressWhoseWordChanged) {
  ASSERT_TRUE(board().watch_code(snippet_.address, length()));
  ASSERT_TRUE(board().write_word(snippet_.address + 12, 0x00000000));  // mtc0 s1, $12 -> nop
  // Still a CACHE instruction, but no longer the scanned word, so it must not be recorded either.
  ASSERT_TRUE(board().write_word(snippet_.address + 40, 0xBC810000));   // another cache op
  run_at(snippet_.address);
  ASSERT_EQ(board().cp0_writes().size(), 6u);
  for (const auto& w : board().cp0_writes()) EXPECT_FALSE(w.reg == 12 && w.select == 0);
  ASSERT_EQ(board().cache_operations().size(), 3u);
  // With the operation at offset 40 gone, the one at 44 moves up from index 2 to index 1.
  EXPECT_EQ(board().cache_operations()[1].pc, snippet_.address + 44);
}

TEST_F(WatchCode, WatchesCodeThatHasAlreadyRun) {
  // Runs the code unwatched first, so the emulator has already executed it when the watch is set;
  // the watch must take effect all the same.
  run_at(snippet_.address);
  EXPECT_TRUE(board().cp0_writes().empty());
  ASSERT_TRUE(board().watch_code(snippet_.address, length()));
  board().clear_records();
  // Taken right before the second run. The snippet's first instruction is an mtc0, so its record
  // must carry exactly this count.
  const std::uint64_t before = board().instruction_count();
  run_at(snippet_.address);
  ASSERT_EQ(board().cp0_writes().size(), 7u);
  EXPECT_EQ(board().cp0_writes()[0].instruction_count, before);
}

// Three different refusals: a start address outside the RAM windows, an alias outside them with a
// good start, and a start that is not a multiple of 4.
TEST_F(WatchCode, RefusesRangesOutsideRam) {
  EXPECT_FALSE(board().watch_code(0x00001000, 16));
  EXPECT_FALSE(board().watch_code(0x80001000, 16, 0xC0000000));
  EXPECT_FALSE(board().watch_code(0x80001002, 16));
}

}  // namespace
}  // namespace marlune::test
