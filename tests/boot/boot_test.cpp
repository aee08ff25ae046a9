// Whole boots on the emulated board: from the first stage's entry to the kernel's first
// instruction, or to a halt.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include "emulator/board.hpp"
#include "image/builder.hpp"
#include "start/link_map.h"
#include "tests/decoder/test_streams.hpp"
#include "tests/support/linked_loader.hpp"

namespace marlune {
namespace {

using board::Board;
using board::StopReason;
namespace reg = board::reg;

constexpr uint64_t kBudget = 2'000'000'000;

const std::string kBanner =
    "\n\r\n\rMarlune kernel loader for MIPS based SoC\n\r"
    "Copyright (C) 2026 The Marlune kernel loader authors\n\r";
const std::string kGoodEnd = "Decompressing kernel... done!\n\rStarting kernel at 80001000...\n\r\n\r";
const std::string kHalted = "\n\rSystem halted!\n\r";

// Boot arguments and the other registers the first stage leaves, all distinct.
constexpr uint32_t kBootArguments[4] = {1, 0x80F00000, 0, 0xFFFFFFFF};
constexpr unsigned kCalleeSaved[] = {reg::s0, reg::s1, reg::s2, reg::s3, reg::s4,
                                     reg::s5, reg::s6, reg::s7, reg::fp, reg::gp};
uint32_t first_stage_value(unsigned r) { return 0x5EED0000 + r * 0x111; }

test::LinkedLoader image_for_kernel(const std::vector<uint8_t>& kernel) {
  // The image tool refuses an empty kernel; the loader's handling of a size of 0 is still
  // tested, with its payload linked as it is.
  if (kernel.empty()) return test::LinkedLoader(image::compress_kernel(kernel, {}).value());
  image::BuildOptions options;
  return test::LinkedLoader(image::build_image(kernel, options));
}

// One boot of an image, from its entry until the kernel is entered or the run stops otherwise.
class Boot {
 public:
  enum class Entry { first_stage, link_address, kseg1 };

  explicit Boot(const test::LinkedLoader& loader, Entry entry = Entry::first_stage) : loader_(loader) {
    EXPECT_EQ(loader.error(), "");
    auto created = Board::create();
    if (!created) {
      ADD_FAILURE() << created.error();
      return;
    }
    board_ = std::move(created).value();
    uint32_t at = 0x80001000;
    if (entry == Entry::first_stage) {
      EXPECT_TRUE(board_->load_elf(loader.image_file()));
    } else {
      at = entry == Entry::link_address ? LINK_ADDRESS : 0xA0001000;
      EXPECT_TRUE(board_->load_raw(loader.raw_image(), at));
    }
    for (unsigned i = 0; i < 4; ++i) board_->set_gpr(reg::a0 + i, kBootArguments[i]);
    for (unsigned r : kCalleeSaved) board_->set_gpr(r, first_stage_value(r));
    const uint32_t code_length = loader.symbol("code_end") - LINK_ADDRESS;
    EXPECT_TRUE(board_->watch_code(at, code_length, LINK_ADDRESS));
    // The kernel's first instruction: at 0x80001000 the loader itself was entered first.
    board_->add_stop(KERNEL_LOAD_ADDRESS, at == KERNEL_LOAD_ADDRESS ? 2 : 1);
    board_->add_stop(loader.symbol("boot_main"));
  }

  Board& board() { return *board_; }
  bool ok() const { return board_ != nullptr; }

  // Runs to boot_main's entry; returns ra there (the value the kernel must find).
  uint32_t run_to_boot_main() {
    board::Stop stop = board_->run(kBudget);
    EXPECT_EQ(stop.reason, StopReason::stop_address);
    EXPECT_EQ(stop.pc, loader_.symbol("boot_main"));
    return board_->gpr(reg::ra);
  }

  board::Stop run() { return board_->run(kBudget); }

  // Runs through boot_main to the end.
  board::Stop boot() {
    run_to_boot_main();
    return run();
  }

  bool kernel_entered(const board::Stop& stop) const {
    return stop.reason == StopReason::stop_address && stop.pc == KERNEL_LOAD_ADDRESS;
  }

  std::vector<uint8_t> memory(uint32_t address, uint32_t size) {
    auto bytes = board_->read(address, size);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? *bytes : std::vector<uint8_t>{};
  }

  // The cache operations of the kernel's write-back: those on the kernel's range.
  std::vector<board::CacheOperation> kernel_write_back() const {
    std::vector<board::CacheOperation> ops;
    for (const auto& op : board_->cache_operations())
      if (op.address < LINK_ADDRESS) ops.push_back(op);
    return ops;
  }

  // The sequence number of the THR store that sent console byte `index`.
  uint64_t console_byte_sequence(size_t index) const {
    size_t seen = 0;
    for (const auto& access : board_->uart_accesses())
      if (access.is_write && access.offset == 0 && seen++ == index) return access.sequence;
    ADD_FAILURE() << "no console byte " << index;
    return 0;
  }

 private:
  const test::LinkedLoader& loader_;
  std::unique_ptr<Board> board_;
};

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(GoodBoot, SendsTheTranscriptAndDecodesAMultiMegabyteKernel) {
  const std::vector<uint8_t> kernel = test::kernel_like(3u << 20, 11);
  const test::LinkedLoader loader = image_for_kernel(kernel);
  Boot boot(loader);
  ASSERT_TRUE(boot.ok());
  const board::Stop stop = boot.boot();
  ASSERT_TRUE(boot.kernel_entered(stop)) << board::stop_reason_name(stop.reason) << " " << stop.cause;
  EXPECT_EQ(boot.board().console(), kBanner + kGoodEnd);
  EXPECT_EQ(boot.board().console().size(), 113u + 52u)
      << "the transcript's 113 fixed bytes and the second banner line's visible characters";
  EXPECT_TRUE(boot.memory(KERNEL_LOAD_ADDRESS, kernel.size()) == kernel);
  EXPECT_EQ(boot.board().uart_stores_while_busy(), 0u);
}

TEST(GoodBoot, TheDemoKernelReportsTheBootArgumentsUnchanged) {
  const std::vector<uint8_t> kernel = read_file(MARLUNE_DEMO_KERNEL);
  ASSERT_FALSE(kernel.empty());
  const test::LinkedLoader loader = image_for_kernel(kernel);
  Boot boot(loader);
  ASSERT_TRUE(boot.ok());
  ASSERT_TRUE(boot.kernel_entered(boot.boot()));
  const board::Stop parked = boot.run();
  EXPECT_EQ(parked.reason, StopReason::halted);

  uint32_t checksum = 0;
  for (size_t i = 0; i + 4 <= kernel.size(); i += 4)
    checksum += uint32_t{kernel[i]} | uint32_t{kernel[i + 1]} << 8 | uint32_t{kernel[i + 2]} << 16 |
                uint32_t{kernel[i + 3]} << 24;
  char report[256];
  std::snprintf(report, sizeof report,
                "Demo kernel running at 80001000\n\r"
                "  a0=00000001 a1=80f00000 a2=00000000 a3=ffffffff\n\r"
                "  t9=80001000 sp=%08x\n\r"
                "  image checksum %08x\n\r"
                "Demo kernel parked.\n\r",
                loader.symbol("boot_stack_pointer"), checksum);
  EXPECT_EQ(boot.board().console(), kBanner + kGoodEnd + report);
}

// The kernel finds the registers as the hand-off contract gives them, on an image whose end is
// the delivered one, so that sp is 0x824F4110.
TEST(HandOff, TheKernelFindsTheContractRegisters) {
  image::EncoderSettings settings;
  std::vector<uint8_t> payload =
      image::compress_kernel(test::kernel_like(200000, 3), settings).value();
  const std::vector<uint8_t> padding = test::payload_ending_at(0x824720E8, 0);
  ASSERT_GT(padding.size(), payload.size());
  payload.resize(padding.size(), 0x77);  // bytes after the stream's end are never read
  const test::LinkedLoader loader(payload);
  Boot boot(loader);
  ASSERT_TRUE(boot.ok());
  const board::WatchId above_sp = boot.board().watch_physical_writes(0x024F4110, 0x024F4120);
  const uint32_t ra_at_boot_main = boot.run_to_boot_main();
  const board::Stop stop = boot.run();
  ASSERT_TRUE(boot.kernel_entered(stop));
  Board& board = boot.board();
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(board.gpr(reg::a0 + i), kBootArguments[i]) << "a" << i;
  for (unsigned r : kCalleeSaved) EXPECT_EQ(board.gpr(r), first_stage_value(r)) << board::gpr_name(r);
  EXPECT_EQ(board.gpr(reg::t9), 0x80001000u);
  EXPECT_EQ(board.gpr(reg::sp), 0x824F4110u);
  EXPECT_EQ(board.gpr(reg::ra), ra_at_boot_main) << "no return address: ra as boot_main found it";
  EXPECT_EQ(board.watch_hits(above_sp), 0u) << "the 16 bytes above sp are never written";
  EXPECT_EQ(board.console(), kBanner + kGoodEnd);
}

// The write-back covers the lines of kernel_size bytes from the load address, D then I for
// each, after "done!" and before the announcement.
TEST(WriteBack, TouchesExactlyTheKernelsLines) {
  struct {
    uint32_t kernel_size;
    uint32_t lines;
  } cases[] = {{0, 0}, {1, 1}, {32, 1}, {33, 2}, {4096, 128}};
  for (const auto& c : cases) {
    const test::LinkedLoader loader = image_for_kernel(test::kernel_like(c.kernel_size, 5));
    Boot boot(loader);
    ASSERT_TRUE(boot.ok());
    ASSERT_TRUE(boot.kernel_entered(boot.boot())) << c.kernel_size;
    const auto ops = boot.kernel_write_back();
    ASSERT_EQ(ops.size(), 2u * c.lines) << c.kernel_size;
    for (uint32_t i = 0; i < c.lines; ++i) {
      EXPECT_EQ(ops[2 * i].op, 0x15u);
      EXPECT_EQ(ops[2 * i + 1].op, 0x10u);
      EXPECT_EQ(ops[2 * i].address, KERNEL_LOAD_ADDRESS + 32 * i) << c.kernel_size;
      EXPECT_EQ(ops[2 * i + 1].address, KERNEL_LOAD_ADDRESS + 32 * i) << c.kernel_size;
    }
    EXPECT_EQ(boot.board().console(), kBanner + kGoodEnd) << c.kernel_size;
    if (c.lines) {
      const size_t done_end = kBanner.size() + std::string("Decompressing kernel... done!\n\r").size();
      EXPECT_LT(boot.console_byte_sequence(done_end - 1), ops.front().sequence)
          << "\"done!\" has left the UART before the first write-back";
      EXPECT_GT(boot.console_byte_sequence(done_end), ops.back().sequence)
          << "the announcement comes after the last write-back";
    }
  }
}

TEST(WriteBack, CoversTheHeadersSizeWhenAnEndMarkerComesFirst) {
  const std::vector<uint8_t> kernel = test::kernel_like(1000, 9);
  std::vector<uint8_t> stream = test::through_tool({"xz", "--format=lzma", "-c"}, kernel);
  ASSERT_FALSE(stream.empty());
  const uint32_t header_size = 5000;  // more than the stream holds before its end marker
  for (int i = 0; i < 8; ++i) stream[5 + i] = static_cast<uint8_t>(uint64_t{header_size} >> (8 * i));
  const test::LinkedLoader loader(stream);
  Boot boot(loader);
  ASSERT_TRUE(boot.ok());
  ASSERT_TRUE(boot.kernel_entered(boot.boot()));
  EXPECT_EQ(boot.kernel_write_back().size(), 2u * ((header_size + 31) / 32));
  EXPECT_TRUE(boot.memory(KERNEL_LOAD_ADDRESS, kernel.size()) == kernel);
}

// Every failure ends with its message, "System halted!" and nothing more; the kernel is never
// entered.
TEST(Halts, EachFailureEndsInItsMessageAndAHalt) {
  const std::vector<uint8_t> kernel = test::kernel_like(100000, 21);
  const std::vector<uint8_t> good = image::compress_kernel(kernel, image::EncoderSettings{}).value();
  std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<uint8_t> corrupt = good;
  for (size_t i = 13 + 40; i < corrupt.size(); i += 97) corrupt[i] ^= 0x5A;
  std::vector<uint8_t> bad_properties = good;
  bad_properties[0] = 225;
  std::vector<uint8_t> too_large = good;
  too_large[5] = 0x01, too_large[6] = 0xF0, too_large[7] = 0xFF, too_large[8] = 0x01;  // 0x01FFF001

  const std::string data_error = "Decompressing kernel... failed, data error!\n\r" + kHalted;
  struct {
    const char* what;
    const std::vector<uint8_t>& payload;
    std::string after_banner;
  } cases[] = {
      {"properties byte 225", bad_properties, "Incorrect LZMA stream properties!\n\r" + kHalted},
      {"a kernel over the size limit", too_large, "Kernel too large!\n\r" + kHalted},
      {"a truncated stream", truncated, data_error},
      {"a corrupt stream", corrupt, data_error},
  };
  for (const auto& c : cases) {
    const test::LinkedLoader loader(c.payload);
    Boot boot(loader);
    ASSERT_TRUE(boot.ok());
    const board::Stop stop = boot.boot();
    EXPECT_EQ(stop.reason, StopReason::halted) << c.what << ": " << board::stop_reason_name(stop.reason);
    EXPECT_EQ(boot.board().console(), kBanner + c.after_banner) << c.what;
    EXPECT_EQ(boot.board().arrivals(KERNEL_LOAD_ADDRESS), 1u) << c.what << ": the jump never happens";
    EXPECT_TRUE(boot.kernel_write_back().empty()) << c.what;
  }
}

// The same kernel boots the same from every entry the boot contract allows.
TEST(Entries, FirstStageLinkAddressAndKseg1BootTheSameKernel) {
  const std::vector<uint8_t> kernel = test::kernel_like(300000, 17);
  const test::LinkedLoader loader = image_for_kernel(kernel);
  for (Boot::Entry entry : {Boot::Entry::first_stage, Boot::Entry::link_address, Boot::Entry::kseg1}) {
    Boot boot(loader, entry);
    ASSERT_TRUE(boot.ok());
    const board::Stop stop = boot.boot();
    ASSERT_TRUE(boot.kernel_entered(stop)) << static_cast<int>(entry);
    EXPECT_EQ(boot.board().console(), kBanner + kGoodEnd);
    EXPECT_TRUE(boot.memory(KERNEL_LOAD_ADDRESS, kernel.size()) == kernel) << static_cast<int>(entry);
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(boot.board().gpr(reg::a0 + i), kBootArguments[i]);
  }
}

}  // namespace
}  // namespace marlune
