// startup on the emulated board: entered where the first stage or a board puts the image, it
// must reach boot_main at the link address with the copy made (or not), the caches maintained,
// CP0 set, the variable area zero, sp set and every register it does not own untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "emulator/board.hpp"
#include "emulator/mips_instruction.hpp"
#include "start/link_map.h"
#include "tests/support/linked_loader.hpp"

namespace marlune {
namespace {

using board::Board;
using board::StopReason;
namespace reg = board::reg;

constexpr uint32_t kDeliveredImageEnd = 0x824720E8;
constexpr uint32_t kBudget = 30'000'000;
constexpr uint32_t kPreviousReturnAddress = 0x8000CAFE;
constexpr uint8_t kTailPattern = 0x3C;

enum class Load { first_stage, raw };

struct EntryCase {
  const char* name;
  Load load;
  uint32_t address;  // where startup is entered
  bool copies;
};

void PrintTo(const EntryCase& entry, std::ostream* os) { *os << entry.name; }

const EntryCase kFirstStage{"first stage at 0x80001000", Load::first_stage, 0x80001000, true};
const EntryCase kLinkAddress{"raw image at the link address", Load::raw, 0x82000000, false};
const EntryCase kKseg1{"raw image in KSEG1 at 0xA0001000", Load::raw, 0xA0001000, true};

// Registers that startup must leave as the first stage set them, with distinct values.
constexpr unsigned kKeptRegisters[] = {reg::a0, reg::a1, reg::a2, reg::a3, reg::v0, reg::v1,
                                       reg::t4, reg::t5, reg::t6, reg::t7, reg::t8, reg::t9,
                                       reg::s0, reg::s1, reg::s2, reg::s3, reg::s4, reg::s5,
                                       reg::s6, reg::s7, reg::gp, reg::k0, reg::k1, reg::fp};

uint32_t first_stage_value(unsigned r) {
  switch (r) {
    case reg::a0: return 1;
    case reg::a1: return 0x80F00000;
    case reg::a2: return 0;
    case reg::a3: return 0xFFFFFFFF;
    default: return 0x5EED0000 + r * 0x111;
  }
}

uint32_t physical(uint32_t virtual_address) { return virtual_address & 0x1FFFFFFF; }

// One boot from entry to boot_main's first instruction, with everything recorded.
struct StartupRun {
  StartupRun(const test::LinkedLoader& loader, const EntryCase& entry, uint32_t status)
      : loader(loader), entry(entry) {
    auto created = Board::create();
    if (!created) {
      ADD_FAILURE() << created.error();
      return;
    }
    board = std::move(created).value();
    relocation_end = loader.symbol("relocation_end");
    variable_area = loader.symbol("variable_area");
    variable_area_end = loader.symbol("variable_area_end");
    boot_main = loader.symbol("boot_main");
    const uint32_t relocation_length = relocation_end - LINK_ADDRESS;
    const uint32_t length = static_cast<uint32_t>(loader.raw_image().size());

    // What lies above the entered image (the relocation tail's source), and a variable area
    // full of ones.
    EXPECT_TRUE(board->fill(entry.address + length, relocation_length - length, kTailPattern));
    if (entry.copies) {
      EXPECT_TRUE(board->fill(LINK_ADDRESS + length, relocation_length - length, kTailPattern ^ 0xFF));
    }
    EXPECT_TRUE(board->fill(variable_area, variable_area_end - variable_area, 0xFF));

    if (entry.load == Load::first_stage) {
      EXPECT_TRUE(board->load_elf(loader.image_file()));
    } else {
      EXPECT_TRUE(board->load_raw(loader.raw_image(), entry.address));
    }
    EXPECT_EQ(board->pc(), entry.address);
    for (unsigned r : kKeptRegisters) board->set_gpr(r, first_stage_value(r));
    board->set_gpr(reg::ra, kPreviousReturnAddress);
    board->set_gpr(reg::sp, 0x80000800);
    board->set_status(status);

    const uint32_t code_length = loader.symbol("code_end") - LINK_ADDRESS;
    EXPECT_TRUE(board->watch_code(entry.address, code_length));
    copy_watch = board->watch_writes(LINK_ADDRESS, relocation_end, board::WatchMode::count);
    first_line_watch = board->watch_writes(LINK_ADDRESS, LINK_ADDRESS + CACHE_LINE_SIZE);
    above_watch = board->watch_physical_writes(physical(variable_area_end), board->config().ram_size);
    board->add_stop(boot_main);
    stop = board->run(kBudget);
  }

  const test::LinkedLoader& loader;
  const EntryCase& entry;
  std::unique_ptr<Board> board;
  uint32_t relocation_end = 0, variable_area = 0, variable_area_end = 0, boot_main = 0;
  board::WatchId copy_watch = 0, first_line_watch = 0, above_watch = 0;
  board::Stop stop{};
};

const test::LinkedLoader& loader_ending_at(uint32_t image_end) {
  static std::map<uint32_t, std::unique_ptr<test::LinkedLoader>> loaders;
  auto& loader = loaders[image_end];
  if (!loader) loader = std::make_unique<test::LinkedLoader>(test::payload_ending_at(image_end));
  EXPECT_EQ(loader->error(), "");
  return *loader;
}

class StartupEntryTest : public testing::TestWithParam<EntryCase> {};

INSTANTIATE_TEST_SUITE_P(Entries, StartupEntryTest, testing::Values(kFirstStage, kLinkAddress, kKseg1),
                         [](const auto& info) {
                           return std::string(info.param.address == 0x80001000   ? "FirstStage"
                                              : info.param.address == 0x82000000 ? "LinkAddress"
                                                                                 : "Kseg1");
                         });

TEST_P(StartupEntryTest, ReachesBootMainWithTheCopyTheCachesAndTheRegistersAsPromised) {
  const EntryCase& entry = GetParam();
  const test::LinkedLoader& loader = loader_ending_at(kDeliveredImageEnd);
  StartupRun run(loader, entry, 0x10000000);
  ASSERT_TRUE(run.board);
  ASSERT_EQ(run.stop.reason, StopReason::stop_address) << run.stop.cause << " at " << std::hex << run.stop.pc;
  ASSERT_EQ(run.stop.pc, run.boot_main);
  Board& board = *run.board;
  const uint32_t relocation_length = run.relocation_end - LINK_ADDRESS;
  ASSERT_EQ(relocation_length, 0x4F2100u);

  // The copy: every word of the relocation range once, lowest first, equal to its source.
  if (entry.copies) {
    EXPECT_EQ(board.watch_hits(run.copy_watch), relocation_length / 4);
    const auto& accesses = board.memory_accesses();
    auto first = std::find_if(accesses.begin(), accesses.end(),
                              [&](const auto& a) { return a.watch == run.first_line_watch; });
    ASSERT_NE(first, accesses.end());
    EXPECT_EQ(first->address, LINK_ADDRESS);
    EXPECT_EQ(first->size, 4u);
    auto copy = board.read(LINK_ADDRESS, relocation_length);
    auto source = board.read(entry.address, relocation_length);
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
  if (entry.copies) {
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
  for (unsigned r : kKeptRegisters)
    EXPECT_EQ(board.gpr(r), first_stage_value(r)) << board::gpr_name(r);
  EXPECT_EQ(board.gpr(reg::sp), 0x824F4110u);
  const uint32_t ra = board.gpr(reg::ra);
  EXPECT_NE(ra, kPreviousReturnAddress);
  EXPECT_GE(ra, entry.address) << "ra is the probe's return address, in the entered copy";
  EXPECT_LT(ra, entry.address + 0x100);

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

// Status: CU0 set; IE, EXL, ERL and KSU cleared; every other bit kept.
TEST(StartupStatus, SetsCu0ClearsTheModeBitsAndKeepsTheRest) {
  const test::LinkedLoader& loader = loader_ending_at(kDeliveredImageEnd);
  struct {
    uint32_t before, after;
  } cases[] = {{0x00400004, 0x10400000}, {0x1000FF01, 0x1000FF00}, {0x00000000, 0x10000000},
               {0xFFFFFFFF, 0xFFFFFFE0}};
  for (const auto& c : cases) {
    StartupRun run(loader, kLinkAddress, c.before);
    ASSERT_TRUE(run.board);
    ASSERT_EQ(run.stop.reason, StopReason::stop_address) << std::hex << c.before;
    EXPECT_EQ(run.board->status(), c.after) << std::hex << c.before;
    const auto& cp0 = run.board->cp0_writes();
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
    const test::LinkedLoader& loader = loader_ending_at(c.image_end);
    StartupRun run(loader, kFirstStage, 0x10000000);
    ASSERT_TRUE(run.board);
    ASSERT_EQ(run.stop.reason, StopReason::stop_address) << std::hex << c.image_end;
    Board& board = *run.board;
    EXPECT_EQ(board.cache_operations().back().address, c.relocation_end - CACHE_LINE_SIZE);
    EXPECT_EQ(board.watch_hits(run.copy_watch), (c.relocation_end - LINK_ADDRESS) / 4);
    EXPECT_EQ(board.gpr(reg::sp), c.relocation_end + 32 + 0x2000 - 16);
    EXPECT_EQ(board.read(c.relocation_end, 32).value(), std::vector<uint8_t>(32, 0));
    EXPECT_EQ(board.watch_hits(run.above_watch), 0u);
  }
}

}  // namespace
}  // namespace marlune
