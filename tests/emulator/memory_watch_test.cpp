// Memory watches: the accesses to a range as the program addressed it, or to a physical range
// through both views, with PC, exact count, size, value and sequence; and the counting mode.
#include <gtest/gtest.h>

#include <vector>

#include "emulator/board.hpp"
#include "board_fixture.hpp"

namespace marlune::test {
namespace {

using board::MemoryAccess;
using board::StopReason;
using board::WatchMode;
namespace reg = board::reg;

constexpr std::uint32_t kPhysical = 0x00100000;
constexpr std::uint32_t kKseg0 = 0x80000000 | kPhysical;
constexpr std::uint32_t kKseg1 = 0xA0000000 | kPhysical;

class MemoryWatchTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    snippet_ = load("stores");
    board().set_gpr(reg::a0, kKseg0);
    board().set_gpr(reg::a1, kKseg1);
    board().set_gpr(reg::t0, 0x11223344);
    board().set_gpr(reg::t1, 0xAABBCCDD);
    board().set_gpr(reg::t2, 0x1234567F);
    board().set_gpr(reg::t3, 0xCAFEF00D);
  }

  void run_snippet() {
    board().set_pc(snippet_.address);
    const auto stop = board().run(kBudget);
    ASSERT_EQ(stop.reason, StopReason::halted) << stop.cause;
  }

  std::vector<std::uint32_t> offsets_seen(board::WatchId id) const {
    std::vector<std::uint32_t> offsets;
    for (const MemoryAccess& a : board_->memory_accesses()) {
      if (a.watch == id) offsets.push_back(a.pc - snippet_.address);
    }
    return offsets;
  }

  Snippet snippet_;
};

TEST_F(MemoryWatchTest, PhysicalWriteWatchSeesBothViewsInOrder) {
  const auto id = board().watch_physical_writes(kPhysical, kPhysical + 16);
  run_snippet();
  struct Seen {
    std::uint32_t offset, address;
    unsigned size;
    std::uint32_t value;
    bool operator==(const Seen&) const = default;
  };
  const std::vector<Seen> expected = {{0, kKseg0, 4, 0x11223344},
                                      {4, kKseg0 + 4, 2, 0xCCDD},
                                      {8, kKseg0 + 7, 1, 0x7F},
                                      {12, kKseg1 + 8, 4, 0xCAFEF00D},
                                      {28, kKseg0, 4, 0xCAFEF00D}};  // the same word again
  std::vector<Seen> seen;
  std::uint64_t last_sequence = 0;
  for (const MemoryAccess& a : board().memory_accesses()) {
    EXPECT_EQ(a.watch, id);
    EXPECT_TRUE(a.is_write);
    EXPECT_EQ(a.instruction_count, (a.pc - snippet_.address) / 4);
    EXPECT_GT(a.sequence, last_sequence);
    last_sequence = a.sequence;
    seen.push_back({a.pc - snippet_.address, a.address, a.size, a.value});
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(board().watch_hits(id), 5u);
}

TEST_F(MemoryWatchTest, ReadWatchRecordsTheLoadedValues) {
  board().watch_physical_reads(kPhysical, kPhysical + 16);
  run_snippet();
  const auto& log = board().memory_accesses();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[0].is_write);
  EXPECT_EQ(log[0].pc, snippet_.address + 16);
  EXPECT_EQ(log[0].address, kKseg1);
  EXPECT_EQ(log[0].value, 0x11223344u);
  EXPECT_EQ(log[1].pc, snippet_.address + 20);
  EXPECT_EQ(log[1].size, 1u);
  EXPECT_EQ(log[1].value, 0x7Fu);
}

struct Range {
  const char* name;
  bool physical;
  std::uint32_t begin, end;
  std::vector<std::uint32_t> offsets;  // of the storing instructions seen
};

void PrintTo(const Range& r, std::ostream* os) { *os << r.name; }

class WriteWatchRange : public MemoryWatchTest, public testing::WithParamInterface<Range> {};

TEST_P(WriteWatchRange, SeesExactlyTheStoresInsideIt) {
  const Range& r = GetParam();
  const auto id = r.physical ? board().watch_physical_writes(r.begin, r.end)
                             : board().watch_writes(r.begin, r.end);
  run_snippet();
  EXPECT_EQ(offsets_seen(id), r.offsets);
  EXPECT_EQ(board().watch_hits(id), r.offsets.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriteWatchRange,
    testing::Values(Range{"kseg0_view_only", false, kKseg0, kKseg0 + 16, {0, 4, 8, 28}},
                      Range{"kseg1_view_only", false, kKseg1, kKseg1 + 16, {12}},
                      Range{"end_excluded", false, kKseg0, kKseg0 + 4, {0, 28}},
                      Range{"one_byte", true, kPhysical + 7, kPhysical + 8, {8}},
                      Range{"far_word", true, kPhysical + 0x100, kPhysical + 0x104, {24}},
                      Range{"untouched", true, 0x00200000, 0x00300000, {}},
                      Range{"empty", false, kKseg0, kKseg0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoryWatchTest, CountingWatchKeepsNoRecords) {
  const auto id = board().watch_physical_writes(kPhysical, kPhysical + 16, WatchMode::count);
  run_snippet();
  EXPECT_EQ(board().watch_hits(id), 5u);
  EXPECT_TRUE(board().memory_accesses().empty());
}

TEST_F(MemoryWatchTest, UnwatchedRangeIsNoLongerCounted) {
  const auto id = board().watch_physical_writes(kPhysical, kPhysical + 16, WatchMode::count);
  const auto other = board().watch_writes(kKseg0, kKseg0 + 4);
  run_snippet();
  board().unwatch(id);
  run_snippet();
  EXPECT_EQ(board().watch_hits(id), 0u);  // forgotten with the watch
  EXPECT_EQ(board().watch_hits(other), 4u);
  EXPECT_EQ(board().memory_accesses().size(), 4u);
}

TEST_F(MemoryWatchTest, WatchAddedAfterTheProgramRanSeesItsNextRun) {
  // The pages are known to the emulator by then; the watch must still see every access.
  run_snippet();
  const auto writes = board().watch_physical_writes(kPhysical, kPhysical + 16, WatchMode::count);
  const auto reads = board().watch_physical_reads(kPhysical, kPhysical + 16, WatchMode::count);
  run_snippet();
  EXPECT_EQ(board().watch_hits(writes), 5u);
  EXPECT_EQ(board().watch_hits(reads), 2u);
}

TEST_F(MemoryWatchTest, HostAccessIsNotWatched) {
  const auto id = board().watch_physical_writes(kPhysical, kPhysical + 16);
  ASSERT_TRUE(board().write_word(kKseg0, 1));
  ASSERT_TRUE(board().fill(kKseg1, 16, 0));
  EXPECT_EQ(board().watch_hits(id), 0u);
}

}  // namespace
}  // namespace marlune::test
