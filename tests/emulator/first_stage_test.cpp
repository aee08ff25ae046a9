// The first-stage boot loader: the image file's one segment lands at p_vaddr, zero-filled to
// p_memsz, and is entered at e_entry; a file it refuses gets its reason and changes nothing.
#include <gtest/gtest.h>

#include <functional>

#include "emulator/board.hpp"
#include "board_fixture.hpp"
#include "tests/support/image_file_bytes.hpp"

namespace marlune::test {
namespace {

using board::StopReason;
namespace reg = board::reg;

// Neither zero nor a byte of kProgram, so loaded bytes, zero fill and memory left alone can be
// told apart.
constexpr std::uint8_t kUntouched = 0xAA;

// 16 bytes in all. The tests rely on this size and on the li being the first word: entering at the
// second leaves v0 unset.
const std::vector<std::uint32_t> kProgram = {
    0x24021234,  // li   v0, 0x1234
    0x1000FFFF,  // b    .
    0x00000000,  //  nop
    0xCAFEF00D,  // data
};

class FirstStage : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // Covers 0x80000F00 up to 0x80001100, which takes in the segment at 0x80001000 and memory on
    // both sides of it.
    ASSERT_TRUE(board().fill(0x80000F00, 0x200, kUntouched));
  }
  std::vector<std::uint8_t> raw() const { return words_to_bytes(kProgram); }
};

TEST_F(FirstStage, LoadsTheSegmentAndEntersIt) {
  const ImageFile image = build_image_file(raw());
  ASSERT_TRUE(board().load_elf(image.bytes));
  EXPECT_EQ(*board().read(0x80001000, 16), raw());
  EXPECT_EQ(*board().read_word(0x80001010), 0xAAAAAAAAu);  // nothing past the segment
  EXPECT_EQ(board().pc(), 0x80001000u);
  EXPECT_EQ(board().run(kBudget).reason, StopReason::halted);
  EXPECT_EQ(board().gpr(reg::v0), 0x1234u);
}

TEST_F(FirstStage, ZeroFillsTheSegmentBeyondItsFileBytes) {
  ImageFile image = build_image_file(raw());
  // The file bytes stay at 16 while the size in memory grows to 48, so 0x80001010 up to 0x80001030
  // must be cleared and the word at 0x80001030 left as it was.
  image.put32(ImageFile::kProgramHeader + 20, 16 + 0x20);  // p_memsz
  ASSERT_TRUE(board().load_elf(image.bytes));
  EXPECT_EQ(*board().read(0x80001010, 0x20), std::vector<std::uint8_t>(0x20, 0));
  EXPECT_EQ(*board().read_word(0x80001030), 0xAAAAAAAAu);
}

TEST_F(FirstStage, EntersAtTheEntryPoint) {
  ImageFile image = build_image_file(raw());
  image.put32(ImageFile::kEntry, 0x80001004);
  ASSERT_TRUE(board().load_elf(image.bytes));
  EXPECT_EQ(board().pc(), 0x80001004u);
  EXPECT_EQ(board().run(kBudget).reason, StopReason::halted);
  EXPECT_EQ(board().gpr(reg::v0), 0u);  // the li was skipped
}

// KSEG1 is a second window onto the same physical memory. The PC keeps the address the file gives,
// while the bytes can be read back through KSEG0.
TEST_F(FirstStage, LoadsThroughKseg1) {
  const ImageFile image = build_image_file(raw(), 0xA0001000);
  ASSERT_TRUE(board().load_elf(image.bytes));
  EXPECT_EQ(board().pc(), 0xA0001000u);
  EXPECT_EQ(*board().read(0x80001000, 16), raw());
}

// `damage` is applied to a fresh, valid image, so each row has one defect, and `error` is a part
// of the message it must bring.
struct Refusal {
  const char* name;
  std::function<void(ImageFile&)> damage;
  const char* error;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class RefusedImageFile : public FirstStage, public testing::WithParamInterface<Refusal> {};

TEST_P(RefusedImageFile, GetsItsReasonAndChangesNothing) {
  ImageFile image = build_image_file(raw());
  GetParam().damage(image);
  // Differs from the image's entry point, so a loader that set the PC before refusing would be
  // caught.
  board().set_pc(0x80000F00);
  const auto loaded = board().load_elf(image.bytes);
  ASSERT_FALSE(loaded) << "accepted";
  EXPECT_NE(loaded.error().find(GetParam().error), std::string::npos) << loaded.error();
  EXPECT_EQ(board().pc(), 0x80000F00u);
  EXPECT_EQ(*board().read(0x80001000, 16), std::vector<std::uint8_t>(16, kUntouched));
}

// From here the tables reach the fields of a 32-bit program header: p_type at 0, p_vaddr at 8,
// p_filesz at 16 and p_memsz at 20.
const std::size_t kPh = ImageFile::kProgramHeader;

// The address rows sit at the edges. 16 bytes from 0x83FFFFF8 end 8 bytes past the RAM's end at
// 0x84000000. In huge_memsz, 0x80001000 + 0xFFFFFFFF wraps in 32 bits to 0x80000FFF, so a check of
// the wrapped end alone would let it pass. The entry 0x80001010 is the first address after the
// segment.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedImageFile,
    testing::Values(
        Refusal{"not_elf", [](ImageFile& f) { f.bytes[0] = 0; }, "bad magic"},
        Refusal{"truncated", [](ImageFile& f) { f.bytes.resize(40); }, "truncated ELF header"},
        Refusal{"big_endian", [](ImageFile& f) { f.bytes[5] = 2; }, "little-endian"},
        Refusal{"not_mips", [](ImageFile& f) { f.put16(18, 62); }, "not a MIPS"},
        Refusal{"relocatable", [](ImageFile& f) { f.put16(16, 1); }, "not an executable"},
        Refusal{"no_loadable_segment", [](ImageFile& f) { f.put32(kPh, 4); },
                "0 loadable segments"},
        Refusal{"two_loadable_segments",
                [](ImageFile& f) {
                  f.put16(44, 2);           // the second entry lies in the zero gap
                  // A program header is 32 bytes long, so this sets the p_type of the second one
                  // to PT_LOAD; the count of headers at offset 44 has just been raised to 2.
                  f.put32(kPh + 32, 1);
                },
                "2 loadable segments"},
        Refusal{"file_bytes_past_the_end", [](ImageFile& f) { f.put32(kPh + 16, 0x10000); },
                "run past the end"},
        Refusal{"filesz_above_memsz", [](ImageFile& f) { f.put32(kPh + 20, 12); },
                "larger than its p_memsz"},
        Refusal{"kuseg_address", [](ImageFile& f) { f.put32(kPh + 8, 0x00001000); },
                "does not lie in RAM"},
        Refusal{"kseg2_address", [](ImageFile& f) { f.put32(kPh + 8, 0xC0001000); },
                "does not lie in RAM"},
        Refusal{"past_ram", [](ImageFile& f) { f.put32(kPh + 8, 0x84000000); },
                "does not lie in RAM"},
        Refusal{"across_ram_end", [](ImageFile& f) { f.put32(kPh + 8, 0x83FFFFF8); },
                "does not lie in RAM"},
        Refusal{"huge_memsz", [](ImageFile& f) { f.put32(kPh + 20, 0xFFFFFFFF); },
                "does not lie in RAM"},
        Refusal{"entry_before_segment",
                [](ImageFile& f) { f.put32(ImageFile::kEntry, 0x80000FFC); }, "entry point"},
        Refusal{"entry_at_segment_end",
                [](ImageFile& f) { f.put32(ImageFile::kEntry, 0x80001010); }, "entry point"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same refusal as in the table, but for a file a real linker wrote and not a patched one.
TEST_F(FirstStage, RefusesTheCrossLinkersTwoSegmentFile) {
  const auto loaded = board().load_elf(read_file_bytes(snippet_path("loop_count")));
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("2 loadable segments"), std::string::npos) << loaded.error();
}

// A raw image carries no addresses, so the load address is also the entry. The two refused loads
// must leave the PC of the good one in place; 0x83FFFFF8 is word-aligned but has room for just 8
// of the 16 bytes.
TEST_F(FirstStage, PlacesARawImageAnywhereInRam) {
  ASSERT_TRUE(board().load_raw(raw(), 0x82000000));
  EXPECT_EQ(board().pc(), 0x82000000u);
  EXPECT_EQ(*board().read(0xA2000000, 16), raw());
  EXPECT_FALSE(board().load_raw(raw(), 0x82000002));  // not a word address
  EXPECT_FALSE(board().load_raw(raw(), 0x83FFFFF8));  // runs past the RAM
  EXPECT_EQ(board().pc(), 0x82000000u);
}

}  // namespace
}  // namespace marlune::test
