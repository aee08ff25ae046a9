// The header stage: the 13 header bytes read through payload_read_byte, the variable area it
// leaves, and the two headers it refuses with a message and a halt.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "image/image_file.hpp"
#include "image/linker.hpp"
#include "start/mips_cpu.h"
#include "tests/support/loader_at_link_address.hpp"
#include "tests/decoder/test_streams.hpp"

namespace marlune::test {
namespace {

constexpr uint32_t kHeaderSize = 13;
constexpr uint32_t kDataSize = 64;
// What the variable area holds before each call here: a header stage that relies on startup's
// zeros for a word it must write would leave this behind.
constexpr uint32_t kStale = 0xDEADBEEF;

// prob_table's bytes for lc + lp of 6 and 12: 4 * (1846 + 768 * 2^(lc + lp)).
constexpr uint32_t kTable6 = 203'992;
constexpr uint32_t kTable12 = 12'590'296;
// A room of 0: linked without a RAM size, so ram_end lies at the top of the address space.
constexpr uint32_t kNoRamEnd = 0;

const std::vector<uint8_t>& test_payload() {
  static const std::vector<uint8_t> payload(kHeaderSize + kDataSize, 0);
  return payload;
}

// The loader linked with ram_end `room` bytes above prob_table's base (the payload, and with
// it prob_table, is the same for every room).
const LinkedLoader& linked_loader(uint32_t room = kNoRamEnd) {
  static std::map<uint32_t, std::unique_ptr<LinkedLoader>> linked;
  std::unique_ptr<LinkedLoader>& slot = linked[room];
  if (slot) return *slot;
  if (room == kNoRamEnd) {
    slot = std::make_unique<LinkedLoader>(test_payload());
    return *slot;
  }
  const uint32_t table = linked_loader().symbol("prob_table");
  image::LinkOptions options;
  options.ram_size = table + room - KSEG0_BASE;
  image::LinkedImage link = image::link_image(test_payload(), image::LinkInputs::from_build(), options);
  EXPECT_EQ(link.error, "");
  image::BuiltImage built;
  built.payload = test_payload();
  built.linked_loader = std::move(link.linked_loader);
  built.raw_image = std::move(link.raw_image);
  built.image_file = image::make_image_file(built.raw_image);
  slot = std::make_unique<LinkedLoader>(std::move(built));
  EXPECT_EQ(slot->symbol("prob_table"), table);
  EXPECT_EQ(slot->symbol("ram_end"), table + room);
  return *slot;
}

// A board whose payload starts with `header`, the variable area stale.
class HeaderOnBoard : public LoaderAtLinkAddress {
 public:
  explicit HeaderOnBoard(const std::vector<uint8_t>& header, uint32_t room = kNoRamEnd)
      : LoaderAtLinkAddress(linked_loader(room)) {
    if (!error().empty()) return;
    write(payload_start(), header);
    set_variables({kStale, kStale, kStale, kStale, kStale, kStale, kStale, kStale});
  }
};

struct HeaderCase {
  const char* name;
  std::vector<uint8_t> header;
  uint32_t lc, lp, pb;       // when accepted
  uint32_t kernel_size;
  const char* refusal;       // the message of a refused header, nullptr when accepted
  uint32_t room = kNoRamEnd;  // bytes from prob_table's base to ram_end
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

const char* const kIncorrectProperties = "Incorrect LZMA stream properties!\n";
const char* const kKernelTooLarge = "Kernel too large!\n";

std::vector<uint8_t> header(uint8_t properties, uint32_t dictionary_size, uint64_t size) {
  return lzma_header(properties, dictionary_size, size);
}

std::vector<HeaderCase> header_cases() {
  return {
      {"ReferenceKernel", {0x6D, 0x00, 0x00, 0x20, 0x00, 0xE3, 0x5E, 0x8A, 0x00, 0x00, 0x00, 0x00, 0x00},
       1, 2, 2, 0x8A5EE3, nullptr},
      {"Properties0", header(0, 1u << 16, 100), 0, 0, 0, 100, nullptr},
      {"Properties8", header(8, 1u << 16, 100), 8, 0, 0, 100, nullptr},
      {"Properties9", header(9, 1u << 16, 100), 0, 1, 0, 100, nullptr},
      {"Properties44", header(44, 1u << 16, 100), 8, 4, 0, 100, nullptr},
      {"Properties45", header(45, 1u << 16, 100), 0, 0, 1, 100, nullptr},
      {"Properties93", header(93, 1u << 16, 100), 3, 0, 2, 100, nullptr},
      {"Properties109", header(109, 1u << 16, 100), 1, 2, 2, 100, nullptr},
      {"Properties224", header(224, 1u << 16, 100), 8, 4, 4, 100, nullptr},
      {"Properties225", header(225, 1u << 16, 100), 0, 0, 0, 100, kIncorrectProperties},
      {"Properties255", header(255, 1u << 16, 100), 0, 0, 0, 100, kIncorrectProperties},
      {"HighSizeHalfIgnored", header(0x5D, 1u << 16, 0x12345678'00000100), 3, 0, 2, 0x100, nullptr},
      {"HighSizeHalfAllOnes", header(0x5D, 1u << 16, 0xFFFFFFFF'00000100), 3, 0, 2, 0x100, nullptr},
      {"DictionarySize0", header(0x5D, 0, 0x100), 3, 0, 2, 0x100, nullptr},
      {"DictionarySizeAllOnes", header(0x5D, 0xFFFFFFFF, 0x100), 3, 0, 2, 0x100, nullptr},
      {"SizeAtTheLimit", header(0x5D, 1u << 16, 0x01FFF000), 3, 0, 2, 0x01FFF000, nullptr},
      {"SizeOneAboveTheLimit", header(0x5D, 1u << 16, 0x01FFF001), 0, 0, 0, 0x01FFF001, kKernelTooLarge},
      {"SizeAllOnes", header(0x5D, 1u << 16, ~uint64_t{0}), 0, 0, 0, 0xFFFFFFFF, kKernelTooLarge},
      {"SizeZero", header(0x5D, 1u << 16, 0), 3, 0, 2, 0, nullptr},
      // Both wrong: the properties are tested first.
      {"PropertiesBeforeSize", header(225, 1u << 16, ~uint64_t{0}), 0, 0, 0, 0xFFFFFFFF,
       kIncorrectProperties},
      // Valid properties whose prob_table the RAM cannot hold are refused like invalid ones.
      {"Lc8Lp4BeyondASmallRam", header(224, 1u << 16, 100), 0, 0, 0, 100, kIncorrectProperties,
       kTable6},
      {"TableEndsAtRamEnd", header(4 + 9 * 2, 1u << 16, 100), 4, 2, 0, 100, nullptr, kTable6},
      {"TableEndsAtRamEndLpCounts", header(2 + 9 * 4 + 45, 1u << 16, 100), 2, 4, 1, 100, nullptr,
       kTable6},
      {"TableOneByteBeyondRamEnd", header(4 + 9 * 2, 1u << 16, 100), 0, 0, 0, 100,
       kIncorrectProperties, kTable6 - 1},
      {"LargestTableThatFits", header(5 + 45 * 4, 1u << 16, 100), 5, 0, 4, 100, nullptr, kTable6 - 1},
      {"LargestPropertiesAtTheirExactRoom", header(224, 1u << 16, 100), 8, 4, 4, 100, nullptr,
       kTable12},
  };
}

class HeaderStage : public testing::TestWithParam<HeaderCase> {};

INSTANTIATE_TEST_SUITE_P(Headers, HeaderStage, testing::ValuesIn(header_cases()),
                         [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

// Accepted or refused, all 13 bytes are read first: the cursor and the count have moved by 13,
// kernel_size holds the size's low half and the kernel's address is set. Only an accepted header
// gets lc, lp and pb; the table's address is never the header stage's to write, nor the table.
TEST_P(HeaderStage, LeavesTheVariableAreaAndRefusesWithItsMessage) {
  const HeaderCase& c = GetParam();
  HeaderOnBoard board(c.header, c.room);
  ASSERT_EQ(board.error(), "");
  const board::WatchId table_writes = board.board().watch_writes(
      board.prob_table(), board.prob_table() + kTable12, board::WatchMode::count);
  const board::CallResult result = board.read_header();
  EXPECT_EQ(board.board().watch_hits(table_writes), 0u) << "prob_table written";

  const VariableArea v = board.variables();
  EXPECT_EQ(v.payload_cursor, board.payload_start() + kHeaderSize);
  EXPECT_EQ(v.payload_remaining, board.image_end() - board.payload_start() - kHeaderSize);
  EXPECT_EQ(v.kernel_size, c.kernel_size);
  EXPECT_EQ(v.kernel_load_addr, kKernelAddress);
  EXPECT_EQ(v.table_address, kStale);
  if (!c.refusal) {
    ASSERT_TRUE(result.returned()) << board::stop_reason_name(result.stop.reason);
    EXPECT_EQ(v.lc, c.lc);
    EXPECT_EQ(v.lp, c.lp);
    EXPECT_EQ(v.pb, c.pb);
    return;
  }
  ASSERT_EQ(result.stop.reason, board::StopReason::stop_address);
  ASSERT_EQ(result.stop.pc, board.system_halt());
  EXPECT_EQ(board.read_text(board.board().gpr(board::reg::a0)), c.refusal);
  EXPECT_EQ(board.board().gpr(board::reg::a1), 0u) << "one message only";
  EXPECT_EQ(v.lc, kStale);
  EXPECT_EQ(v.lp, kStale);
  EXPECT_EQ(v.pb, kStale);

  // On to the halt: the message, the halt line, then nothing more.
  const board::Stop halt = board.board().run(100'000);
  EXPECT_EQ(halt.reason, board::StopReason::halted) << board::stop_reason_name(halt.reason);
  EXPECT_EQ(board.board().console(), std::string(c.refusal) + "\r\n\rSystem halted!\n\r");
}

// The order of the header stage's stores, each value as it lands: the load address, the
// cursor and the count, then per byte read the count and the cursor, kernel_size right after
// the size's fourth byte, and pb, lp, lc last. The header's bytes are read once each, in order,
// through 13 calls of payload_read_byte.
TEST(HeaderStage, StoresInOrderAndReadsEachHeaderByteOnce) {
  const std::vector<uint8_t> reference = {0x6D, 0x00, 0x00, 0x20, 0x00, 0xE3, 0x5E,
                                          0x8A, 0x00, 0x00, 0x00, 0x00, 0x00};
  HeaderOnBoard board(reference);
  ASSERT_EQ(board.error(), "");
  board::Board& b = board.board();
  const uint32_t var = board.variable_area();
  b.watch_writes(var, var + 32);
  b.watch_reads(board.payload_start(), board.image_end());
  const uint32_t read_byte = board.loader().symbol("payload_read_byte");
  b.add_stop(read_byte, 1000);  // counts the arrivals without stopping
  ASSERT_TRUE(board.read_header().returned());
  EXPECT_EQ(b.arrivals(read_byte), 13u);

  struct Store {
    uint32_t address, value;
  };
  const uint32_t start = board.payload_start();
  const uint32_t length = board.image_end() - start;
  std::vector<Store> expected = {{var + 28, kKernelAddress}, {var + 4, start}, {var, length}};
  for (uint32_t n = 1; n <= kHeaderSize; ++n) {
    expected.push_back({var, length - n});
    expected.push_back({var + 4, start + n});
    if (n == 9) expected.push_back({var + 24, 0x8A5EE3});
  }
  expected.push_back({var + 16, 2});  // pb
  expected.push_back({var + 12, 2});  // lp
  expected.push_back({var + 8, 1});   // lc

  std::vector<Store> stores;
  std::vector<uint32_t> payload_reads;
  for (const board::MemoryAccess& a : b.memory_accesses()) {
    if (a.is_write) {
      EXPECT_EQ(a.size, 4u);
      stores.push_back({a.address, a.value});
    } else {
      EXPECT_EQ(a.size, 1u);
      payload_reads.push_back(a.address);
    }
  }
  ASSERT_EQ(stores.size(), expected.size());
  for (size_t i = 0; i < stores.size(); ++i) {
    EXPECT_EQ(stores[i].address, expected[i].address) << "store " << i;
    EXPECT_EQ(stores[i].value, expected[i].value) << "store " << i;
  }
  std::vector<uint32_t> expected_reads;
  for (uint32_t n = 0; n < kHeaderSize; ++n) expected_reads.push_back(start + n);
  EXPECT_EQ(payload_reads, expected_reads);
}

// Each call returns the byte at the cursor zero-extended (never sign-extended) and moves the
// cursor and the count by one.
TEST(PayloadReadByte, ReturnsTheUnsignedByteAndAdvances) {
  HeaderOnBoard board({0x00, 0x7F, 0x80, 0xFF});
  ASSERT_EQ(board.error(), "");
  const uint32_t start = board.payload_start();
  board.set_variables({1000, start, 0, 0, 0, 0, 0, 0});
  const uint32_t read_byte = board.loader().symbol("payload_read_byte");
  const uint32_t expected[] = {0x00, 0x7F, 0x80, 0xFF};
  for (uint32_t n = 0; n < 4; ++n) {
    const board::CallResult result = board.board().call(read_byte, {}, board.caller_sp(), 100);
    ASSERT_TRUE(result.returned());
    EXPECT_EQ(result.v0, expected[n]);
    EXPECT_EQ(board.variables().payload_cursor, start + n + 1);
    EXPECT_EQ(board.variables().payload_remaining, 1000 - n - 1);
  }
}

}  // namespace
}  // namespace marlune::test
