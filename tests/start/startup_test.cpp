// startup on the emulated board: entered where the first stage or a board puts the image, it
// must reach boot_main at the link address with the copy made (or not), the caches maintained,
// CP0 set, the variable area zero, sp set and every register it does not own untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "emulator/board.hpp"
#include "emulator/mips_instruction.hpp"
#include "start/link_map.h"
#include "tests/support/boot_from_entry.hpp"
#include "tests/support/linked_loader.hpp"

namespace marlune {
namespace {

using board::Board;
using board::StopReason;
using test::Entry;
namespace reg = board::reg;

// A reference image end: its relocation range ends at 0x824F2100 and sp starts at 0x824F4110.
constexpr uint32_t kReferenceImageEnd = 0x824720E8;
constexpr uint32_t kBudget = 30'000'000;
constexpr uint8_t kTailPattern = 0x3C;

bool copies(Entry entry) { return entry != Entry::link_address; }

uint32_t physical(uint32_t virtual_address) { return virtual_address & 0x1FFFFFFF; }

// One boot from entry to boot_main's first instruction, with the copy, its first line and
// every write above the variable area watched.
struct StartupRun {
  StartupRun(const test::LinkedLoader& loader, Entry entry, uint32_t status)
      : loader(loader), entry(entry), address(test::entry_address(entry)), boot(loader, entry) {
    if (!boot.ok()) return;
    Board& board = boot.board();
    relocation_end = loader.symbol("relocation_end");
    variable_area = loader.symbol("variable_area");
    variable_area_end = loader.symbol("variable_area_end");
    boot_main = loader.symbol("boot_main");
    const uint32_t relocation_length = relocation_end - LINK_ADDRESS;
    const uint32_t length = static_cast<uint32_t>(loader.raw_image().size());

    // What lies above the entered image (the relocation tail's source), and a variable area
    // full of ones.
    EXPECT_TRUE(board.fill(address + length, relocation_length - length, kTailPattern));
    if (copies(entry)) {
      EXPECT_TRUE(board.fill(LINK_ADDRESS + length, relocation_length - length, kTailPattern ^ 0xFF));
    }
    EXPECT_TRUE(board.fill(variable_area, variable_area_end - variable_area, 0xFF));
    board.set_status(status);

    copy_watch = board.watch_writes(LINK_ADDRESS, relocation_end, board::WatchMode::count);
    first_line_watch = board.watch_writes(LINK_ADDRESS, LINK_ADDRESS + CACHE_LINE_SIZE);
    above_watch = board.watch_physical_writes(physical(variable_area_end), board.config().ram_size);
    stop = boot.run(kBudget);
  }

  bool ok() const { return boot.ok(); }
  Board& board() { return boot.board(); }

  const test::LinkedLoader& loader;
  Entry entry;
  uint32_t address;  // where startup is entered
  test::BootFromEntry boot;
  uint32_t relocation_end = 0, variable_area = 0, variable_area_end = 0, boot_main = 0;
  board::WatchId copy_watch = 0, first_line_watch = 0, above_watch = 0;
  board::Stop stop{};
};

class StartupEntryTest : public testing::TestWithParam<Entry> {};

INSTANTIATE_TEST_SUITE_P(Entries, StartupEntryTest, testing::ValuesIn(test::kEntries),
                         [](const auto& info) { return test::entry_name(info.param); });

TEST_P(StartupEntryTest, ReachesBootMainWithTheCopyTheCachesAndTheRegistersAsPromised) {
  const Entry entry = GetParam();
  const test::LinkedLoader& loader = test::loader_ending_at(kReferenceImageEnd);
  StartupRun run(loader, entry, 0x10000000);
  ASSERT_TRUE(run.ok());
  ASSERT_EQ(run.stop.reason, StopReason::stop_address) << run.stop.cause << " at " << std::hex << run.stop.pc;
  ASSERT_EQ(run.stop.pc, run.boot_main);
  Board& board = run.board();
  const uint32_t relocation_length = run.relocation_end - LINK_ADDRESS;
  ASSERT_EQ(relocation_length, 0x4F2100u);

  // The copy: every word of the relocation range once, lowest first, equal to its source.
  if (copies(entry)) {
    EXPECT_EQ(board.watch_hits(run.copy_watch), relocation_length / 4);
    const auto& accesses = board.memory_accesses();
    auto first = std::find_if(accesses.begin(), accesses.end(),
                              [&](const auto& a) { return a.watch == run.first_line_watch; });
    ASSERT_NE(first, accesses.end());
    EXPECT_EQ(first->address, LINK_ADDRESS);
    EXPECT_EQ(first->size, 4u);
    auto copy = board.read(LINK_ADDRESS, relocation_length);
    auto source = board.read(run.address, relocation_length);
    ASSERT_TRUE(copy && source);
    EXPECT_TRUE(*copy == *source) << "the relocation range holds the source range's bytes";
  } else {
    EXPECT_EQ(board.watch_hits(run.copy_watch), 0u) << "no word is copied at the link address";
    const uint32_t length = static_cast<uint32_t>(loader.raw_image().size());
    auto tail = board.read(LINK_ADDRESS + length, relocation_length - length);
    ASSERT_TRUE(tail);
    EXPECT_TRUE(std::all_of(tail->begin(), tail->end(), [](uint8_t b) { return b == kTailPattern; }))
        << "the relocation tail keeps what it held";
  }

  // Cache maintenance: for each line of the copy, D then I, lowest first, the variable area's
  // line excluded; then exactly one sync.
  const auto& cache = board.cache_operations();
  const auto& barriers = board.barriers();
  const auto syncs = std::count_if(barriers.begin(), barriers.end(),
                                   [](const auto& b) { return b.kind == board::BarrierKind::sync; });
  if (copies(entry)) {
    const uint32_t lines = relocation_length / CACHE_LINE_SIZE;
    ASSERT_EQ(cache.size(), 2u * lines);
    EXPECT_EQ(lines, 162056u);
    bool in_order = true;
    for (uint32_t i = 0; i < lines && in_order; ++i) {
      const uint32_t line = LINK_ADDRESS + i * CACHE_LINE_SIZE;
      in_order = cache[2 * i].op == board::mips::kCacheHitWritebackInvalidateD &&
                 cache[2 * i].address == line &&
                 cache[2 * i + 1].op == board::mips::kCacheHitInvalidateI &&
                 cache[2 * i + 1].address == line;
      EXPECT_TRUE(in_order) << "line " << i;
    }
    EXPECT_EQ(cache.back().address, run.relocation_end - CACHE_LINE_SIZE);
    ASSERT_EQ(syncs, 1);
    const auto sync = std::find_if(barriers.begin(), barriers.end(),
                                   [](const auto& b) { return b.kind == board::BarrierKind::sync; });
    EXPECT_GT(sync->sequence, cache.back().sequence) << "sync comes after the cache maintenance";
  } else {
    EXPECT_TRUE(cache.empty());
    EXPECT_EQ(syncs, 0);
  }

  // Registers: a0-a3 and all that startup does not own as the first stage left them.
  for (unsigned r : test::kFirstStageRegisters)
    EXPECT_EQ(board.gpr(r), test::first_stage_value(r)) << board::gpr_name(r);
  EXPECT_EQ(board.gpr(reg::sp), 0x824F4110u);
  const uint32_t ra = board.gpr(reg::ra);
  EXPECT_NE(ra, test::kFirstStageReturnAddress);
  EXPECT_GE(ra, run.address) << "ra is the probe's return address, in the entered copy";
  EXPECT_LT(ra, run.address + 0x100);

  // The variable area is zero, and nothing at or above its end was written.
  auto variables = board.read(run.variable_area, 32);
  ASSERT_TRUE(variables);
  EXPECT_EQ(*variables, std::vector<uint8_t>(32, 0));
  EXPECT_EQ(board.watch_hits(run.above_watch), 0u);
  auto above = board.read_word(run.variable_area_end);
  EXPECT_EQ(above.value(), 0u) << "the word above the variable area keeps what RAM held";

  // CP0: the first watchpoint pair and Cause cleared, Status set, the timer restarted.
  struct Expected {
    unsigned reg, select;
    uint32_t value;
  } expected[] = {{18, 0, 0}, {19, 0, 0}, {13, 0, 0}, {12, 0, 0x10000000}, {9, 0, 0}, {11, 0, 0}};
  const auto& cp0 = board.cp0_writes();
  ASSERT_EQ(cp0.size(), std::size(expected));
  for (size_t i = 0; i < cp0.size(); ++i) {
    EXPECT_EQ(cp0[i].reg, expected[i].reg) << "write " << i;
    EXPECT_EQ(cp0[i].select, expected[i].select) << "write " << i;
    EXPECT_EQ(cp0[i].value, expected[i].value) << "write " << i;
  }
}

// The barriers, placed by the board's event sequence: an ehb after the Status write and before
// the next CP0 write, an ehb after the Compare write and before the run-address probe, and,
// after a copy, the one sync after the last CACHE operation and before the first load or store
// that follows it. A first boot to boot_main finds where the probe and the cache maintenance
// run; a second stops at each of them.
TEST_P(StartupEntryTest, PlacesEachBarrierBetweenTheAccessesItOrders) {
  const Entry entry = GetParam();
  const test::LinkedLoader& loader = test::loader_ending_at(kReferenceImageEnd);
  StartupRun first(loader, entry, 0x10000000);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first.stop.pc, first.boot_main);
  // The probe is the bal whose return address boot_main finds in ra: its delay slot between.
  const uint32_t probe = first.board().gpr(reg::ra) - 8;
  const auto& first_cache = first.board().cache_operations();
  ASSERT_EQ(first_cache.empty(), !copies(entry));

  test::BootFromEntry boot(loader, entry);
  ASSERT_TRUE(boot.ok());
  Board& board = boot.board();
  board.add_stop(probe);
  board::Stop stop = boot.run(kBudget);
  ASSERT_EQ(stop.reason, StopReason::stop_address);
  ASSERT_EQ(stop.pc, probe) << "the probe runs before boot_main";

  // Every record so far came before the probe.
  const auto& cp0 = board.cp0_writes();
  const auto& barriers = board.barriers();
  auto write_of = [&](unsigned cp0_register) {
    return std::find_if(cp0.begin(), cp0.end(),
                        [&](const auto& w) { return w.reg == cp0_register; });
  };
  auto ehb_between = [&](uint64_t after, uint64_t before) {
    return std::any_of(barriers.begin(), barriers.end(), [&](const auto& b) {
      return b.kind == board::BarrierKind::ehb && b.sequence > after && b.sequence < before;
    });
  };
  constexpr unsigned kCompare = 11, kStatus = 12;
  const auto status = write_of(kStatus);
  ASSERT_NE(status, cp0.end());
  ASSERT_NE(status + 1, cp0.end()) << "a CP0 write follows the Status write";
  EXPECT_TRUE(ehb_between(status->sequence, (status + 1)->sequence))
      << "no ehb between the Status write and the next CP0 write";
  const auto compare = write_of(kCompare);
  ASSERT_NE(compare, cp0.end());
  EXPECT_TRUE(ehb_between(compare->sequence, UINT64_MAX))
      << "no ehb between the Compare write and the run-address probe";

  if (copies(entry)) {
    // From the first cache operation on, every load and store is recorded.
    board.add_stop(first_cache.front().pc);
    stop = boot.run(kBudget);
    ASSERT_EQ(stop.reason, StopReason::stop_address);
    ASSERT_EQ(stop.pc, first_cache.front().pc);
    const uint32_t ram = board.config().ram_size;
    board.watch_physical_reads(0, ram);
    board.watch_physical_writes(0, ram);
  }
  stop = boot.run(kBudget);
  ASSERT_EQ(stop.reason, StopReason::stop_address);
  ASSERT_EQ(stop.pc, first.boot_main);
  if (!copies(entry)) return;

  const uint64_t last_cache = board.cache_operations().back().sequence;
  const auto& accesses = board.memory_accesses();
  const auto next_access = std::find_if(accesses.begin(), accesses.end(),
                                        [&](const auto& a) { return a.sequence > last_cache; });
  ASSERT_NE(next_access, accesses.end()) << "the variable area is zeroed after the maintenance";
  const auto syncs = std::count_if(barriers.begin(), barriers.end(), [&](const auto& b) {
    return b.kind == board::BarrierKind::sync && b.sequence > last_cache &&
           b.sequence < next_access->sequence;
  });
  EXPECT_EQ(syncs, 1) << "one sync between the last CACHE operation and the "
                      << (next_access->is_write ? "store" : "load") << " at 0x" << std::hex
                      << next_access->address;
}

// Status: CU0 set; IE, EXL, ERL and KSU cleared; every other bit kept.
TEST(StartupStatus, SetsCu0ClearsTheModeBitsAndKeepsTheRest) {
  const test::LinkedLoader& loader = test::loader_ending_at(kReferenceImageEnd);
  struct {
    uint32_t before, after;
  } cases[] = {{0x00400004, 0x10400000}, {0x1000FF01, 0x1000FF00}, {0x00000000, 0x10000000},
               {0xFFFFFFFF, 0xFFFFFFE0}};
  for (const auto& c : cases) {
    StartupRun run(loader, Entry::link_address, c.before);
    ASSERT_TRUE(run.ok());
    ASSERT_EQ(run.stop.reason, StopReason::stop_address) << std::hex << c.before;
    EXPECT_EQ(run.board().status(), c.after) << std::hex << c.before;
    const auto& cp0 = run.board().cp0_writes();
    ASSERT_EQ(cp0.size(), 6u);
    EXPECT_EQ(cp0[3].value, c.after) << std::hex << c.before;
  }
}

// The layout moves with the image's end in steps of a cache line, and startup with it.
TEST(StartupLayout, FollowsTheImageEnd) {
  struct {
    uint32_t image_end, relocation_end;
  } cases[] = {{0x82472100, 0x824F2100}, {0x82472101, 0x824F2120}};
  for (const auto& c : cases) {
    const test::LinkedLoader& loader = test::loader_ending_at(c.image_end);
    StartupRun run(loader, Entry::first_stage, 0x10000000);
    ASSERT_TRUE(run.ok());
    ASSERT_EQ(run.stop.reason, StopReason::stop_address) << std::hex << c.image_end;
    Board& board = run.board();
    EXPECT_EQ(board.cache_operations().back().address, c.relocation_end - CACHE_LINE_SIZE);
    EXPECT_EQ(board.watch_hits(run.copy_watch), (c.relocation_end - LINK_ADDRESS) / 4);
    EXPECT_EQ(board.gpr(reg::sp), c.relocation_end + 32 + 0x2000 - 16);
    EXPECT_EQ(board.read(c.relocation_end, 32).value(), std::vector<uint8_t>(32, 0));
    EXPECT_EQ(board.watch_hits(run.above_watch), 0u);
  }
}

}  // namespace
}  // namespace marlune
