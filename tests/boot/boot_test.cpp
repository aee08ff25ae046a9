// Whole boots on the emulated board: from the first stage's entry to the kernel's first
// instruction, or to a halt.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "emulator/board.hpp"
#include "host/files.hpp"
#include "emulator/mips_instruction.hpp"
#include "image/builder.hpp"
#include "image/image_file.hpp"
#include "start/link_map.h"
#include "tests/decoder/test_streams.hpp"
#include "tests/support/boot_from_entry.hpp"
#include "tests/support/linked_loader.hpp"

namespace marlune {
namespace {

using board::Board;
using board::StopReason;
namespace reg = board::reg;

const std::string kBanner =
    "\n\r\n\rMarlune kernel loader for MIPS based SoC\n\r"
    "Copyright (C) 2026 The Marlune kernel loader authors\n\r";
const std::string kGoodEnd = "Decompressing kernel... done!\n\rStarting kernel at 80001000...\n\r\n\r";
const std::string kHalted = "\n\rSystem halted!\n\r";

// The registers that reach the kernel as the first stage left them, beside a0 to a3.
constexpr unsigned kCalleeSaved[] = {reg::s0, reg::s1, reg::s2, reg::s3, reg::s4,
                                     reg::s5, reg::s6, reg::s7, reg::fp, reg::gp};
using test::first_stage_value;

test::LinkedLoader image_for_kernel(const std::vector<uint8_t>& kernel) {
  // The image tool refuses an empty kernel; the loader's handling of a size of 0 is still
  // tested, with its payload linked as it is.
  if (kernel.empty()) return test::LinkedLoader(image::compress_kernel(kernel, {}).value());
  image::BuildOptions options;
  return test::LinkedLoader(image::build_image(kernel, options));
}

// One boot of an image, from its entry until the kernel is entered or the run stops otherwise.
using Boot = test::BootFromEntry;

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
  Result<std::vector<uint8_t>> demo = host::read_file(MARLUNE_DEMO_KERNEL, KERNEL_SIZE_LIMIT);
  ASSERT_TRUE(demo) << demo.error();
  const std::vector<uint8_t>& kernel = *demo;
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

// The kernel finds the registers as the hand-off contract gives them, on an image ending at
// 0x824720E8, a reference image end, so that sp is 0x824F4110.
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
  for (unsigned i = 0; i < 4; ++i)
    EXPECT_EQ(board.gpr(reg::a0 + i), first_stage_value(reg::a0 + i)) << "a" << i;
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
      EXPECT_EQ(ops[2 * i].op, board::mips::kCacheHitWritebackInvalidateD);
      EXPECT_EQ(ops[2 * i + 1].op, board::mips::kCacheHitInvalidateI);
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

// An image built for a small RAM, its properties byte then changed to lc 8, lp 4 (still valid):
// prob_table would run past the RAM's end, so the header stage refuses the properties before
// the table or anything above it is written.
TEST(Halts, PropertiesWhoseTableTheRamCannotHoldHaltBeforeTheTable) {
  board::BoardConfig small_ram;
  small_ram.ram_size = 34u << 20;
  image::BuildOptions options;
  options.ram_size = small_ram.ram_size;
  Result<image::BuiltImage> result = image::build_image(test::kernel_like(100000, 23), options);
  ASSERT_EQ(result.error(), "");
  image::BuiltImage built = std::move(result).value();
  // The payload runs to the raw image's end, which the image file holds from its raw offset.
  const size_t properties = built.raw_image.size() - built.payload.size();
  const uint8_t lc8_lp4 = static_cast<uint8_t>(8 + 9 * 4 + 45 * (built.payload[0] / 45));
  built.payload[0] = lc8_lp4;
  built.raw_image[properties] = lc8_lp4;
  built.image_file[image::kImageFileRawOffset + properties] = lc8_lp4;
  const test::LinkedLoader loader(std::move(built));
  const uint32_t ram_end = KSEG0_BASE + small_ram.ram_size;
  ASSERT_EQ(loader.symbol("ram_end"), ram_end);
  const uint32_t prob_table = loader.symbol("prob_table");
  ASSERT_LT(prob_table + 4 * (1846 + (768u << 12)), KSEG0_BASE + (64u << 20))
      << "the image must be one that would fit the default RAM";
  ASSERT_GT(prob_table + 4 * (1846 + (768u << 12)), ram_end) << "the table must not fit this RAM";

  Boot boot(loader, test::Entry::first_stage, small_ram);
  ASSERT_TRUE(boot.ok());
  const board::WatchId table_and_beyond =
      boot.board().watch_writes(prob_table, KSEG1_BASE, board::WatchMode::count);
  const board::Stop stop = boot.boot();
  EXPECT_EQ(stop.reason, StopReason::halted) << board::stop_reason_name(stop.reason) << " " << stop.cause;
  EXPECT_EQ(boot.board().console(), kBanner + "Incorrect LZMA stream properties!\n\r" + kHalted);
  EXPECT_EQ(boot.board().watch_hits(table_and_beyond), 0u)
      << "nothing written in prob_table or at or beyond the RAM's end";
  EXPECT_EQ(boot.board().arrivals(KERNEL_LOAD_ADDRESS), 1u) << "the jump never happens";
}

// The same kernel boots the same from every entry the boot contract allows.
TEST(Entries, FirstStageLinkAddressAndKseg1BootTheSameKernel) {
  const std::vector<uint8_t> kernel = test::kernel_like(300000, 17);
  const test::LinkedLoader loader = image_for_kernel(kernel);
  for (test::Entry entry : test::kEntries) {
    Boot boot(loader, entry);
    ASSERT_TRUE(boot.ok());
    const board::Stop stop = boot.boot();
    ASSERT_TRUE(boot.kernel_entered(stop)) << test::entry_name(entry);
    EXPECT_EQ(boot.board().console(), kBanner + kGoodEnd);
    EXPECT_TRUE(boot.memory(KERNEL_LOAD_ADDRESS, kernel.size()) == kernel) << test::entry_name(entry);
    for (unsigned i = 0; i < 4; ++i)
      EXPECT_EQ(boot.board().gpr(reg::a0 + i), first_stage_value(reg::a0 + i));
  }
}

}  // namespace
}  // namespace marlune
