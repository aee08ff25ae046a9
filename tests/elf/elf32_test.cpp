// The ELF reader: a well-formed image file read field by field, a file from the cross
// toolchain, and damaged files, each refused with its reason and none read out of bounds.
#include "elf/elf32.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/emulator/snippet.hpp"
#include "tests/support/image_file_bytes.hpp"

namespace marlune::test {
namespace {

using elf::File;

std::vector<std::uint8_t> raw_image_of(std::size_t length) {
  std::vector<std::uint8_t> raw(length);
  for (std::size_t i = 0; i < length; ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return raw;
}

TEST(Elf32Reader, ReadsEveryPartOfAnImageFile) {
  const auto raw = raw_image_of(0x123);  // not a multiple of 4: padding before .symtab
  const ImageFile image = build_image_file(raw);
  auto file = File::parse(image.bytes);
  ASSERT_TRUE(file) << file.error();

  EXPECT_EQ(file->header().type, elf::kTypeExecutable);
  EXPECT_EQ(file->header().machine, elf::kMachineMips);
  EXPECT_EQ(file->header().entry, 0x80001000u);
  EXPECT_EQ(file->header().section_header_offset, image.section_headers_offset);

  ASSERT_EQ(file->program_headers().size(), 1u);
  const elf::ProgramHeader& segment = file->program_headers()[0];
  EXPECT_EQ(segment.type, elf::kSegmentLoad);
  EXPECT_EQ(segment.offset, 0x1000u);
  EXPECT_EQ(segment.virtual_address, 0x80001000u);
  EXPECT_EQ(segment.file_size, raw.size());
  EXPECT_EQ(segment.flags, elf::kSegmentReadable | elf::kSegmentExecutable);
  const auto segment_bytes = file->segment_bytes(segment);
  EXPECT_EQ(std::vector<std::uint8_t>(segment_bytes.begin(), segment_bytes.end()), raw);

  const std::vector<std::string> names = {"", ".text", ".symtab", ".strtab", ".shstrtab"};
  ASSERT_EQ(file->sections().size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(file->sections()[i].name, names[i]);
  const elf::SectionHeader* text = file->find_section(".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->address, 0x80001000u);
  EXPECT_EQ(text->size, raw.size());
  EXPECT_EQ(file->find_section(".data"), nullptr);

  ASSERT_EQ(file->symbols().size(), 6u);
  EXPECT_EQ(file->symbols()[1].type(), elf::kSymbolSection);
  EXPECT_EQ(file->symbols()[1].binding(), elf::kBindingLocal);
  const elf::Symbol* end = file->find_symbol("_binary_loader_bin_end");
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->value, 0x80001000u + raw.size());
  EXPECT_EQ(end->binding(), elf::kBindingGlobal);
  EXPECT_EQ(end->section_index, 1);
  const elf::Symbol* size = file->find_symbol("_binary_loader_bin_size");
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->value, raw.size());
  EXPECT_EQ(size->section_index, elf::kSectionIndexAbsolute);
  EXPECT_EQ(file->find_symbol("startup")->value, 0x80001000u);
  EXPECT_EQ(file->find_symbol("boot_main"), nullptr);
}

TEST(Elf32Reader, ReadsAFileLinkedByTheCrossToolchain) {
  // Two PT_LOADs, MIPS ABI-flags and register-info segments, local labels in .symtab.
  auto file = File::parse(read_file_bytes(snippet_path("loop_count")));
  ASSERT_TRUE(file) << file.error();
  EXPECT_GT(file->program_headers().size(), 1u);
  const elf::Symbol* start = file->find_symbol("start");
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->value, 0x80001000u);
  const elf::Symbol* finished = file->find_symbol("finished");
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(finished->value, 0x80001014u);
  const elf::SectionHeader* text = file->find_section(".text");
  ASSERT_NE(text, nullptr);
  const auto code = file->section_bytes(*text);
  ASSERT_GE(code.size(), 4u);
  EXPECT_EQ(code[0] | code[1] << 8 | code[2] << 16 | code[3] << 24, 0x00004025);  // move t0, zero
}

TEST(Elf32Reader, AcceptsAFileWithoutSectionHeaders) {
  ImageFile image = build_image_file(raw_image_of(16));
  image.put32(32, 0);  // e_shoff
  image.put16(48, 0);  // e_shnum
  image.put16(50, 0);  // e_shstrndx
  auto file = File::parse(image.bytes);
  ASSERT_TRUE(file) << file.error();
  EXPECT_TRUE(file->sections().empty());
  EXPECT_TRUE(file->symbols().empty());
  EXPECT_EQ(file->program_headers().size(), 1u);
}

struct Damage {
  std::string name;
  std::function<void(ImageFile&)> apply;
  std::string error;  // a part of the expected message
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class Elf32DamagedFile : public testing::TestWithParam<Damage> {};

TEST_P(Elf32DamagedFile, IsRefusedWithItsReason) {
  ImageFile image = build_image_file(raw_image_of(64));
  GetParam().apply(image);
  auto file = File::parse(image.bytes);
  ASSERT_FALSE(file) << "accepted";
  EXPECT_NE(file.error().find(GetParam().error), std::string::npos) << file.error();
}

const std::size_t kPh = ImageFile::kProgramHeader;

INSTANTIATE_TEST_SUITE_P(
    Table, Elf32DamagedFile,
    testing::Values(
        Damage{"empty", [](ImageFile& f) { f.bytes.clear(); }, "truncated ELF header"},
        Damage{"header_cut", [](ImageFile& f) { f.bytes.resize(51); }, "truncated ELF header"},
        Damage{"magic", [](ImageFile& f) { f.bytes[1] = 'X'; }, "bad magic"},
        Damage{"class64", [](ImageFile& f) { f.bytes[4] = 2; }, "not a 32-bit"},
        Damage{"big_endian", [](ImageFile& f) { f.bytes[5] = 2; }, "not a little-endian"},
        Damage{"ident_version", [](ImageFile& f) { f.bytes[6] = 0; }, "unknown ELF version"},
        Damage{"machine", [](ImageFile& f) { f.put16(18, 3); }, "not a MIPS"},
        Damage{"phentsize", [](ImageFile& f) { f.put16(42, 56); }, "program header entry size"},
        Damage{"phoff_past_end",
               [](ImageFile& f) { f.put32(28, static_cast<std::uint32_t>(f.bytes.size() - 16)); },
               "program header table"},
        Damage{"phoff_wraps", [](ImageFile& f) { f.put32(28, 0xFFFFFFF0); },
               "program header table"},
        Damage{"phnum_past_end", [](ImageFile& f) { f.put16(44, 0xFFFF); },
               "program header table"},
        Damage{"filesz_wraps", [](ImageFile& f) { f.put32(kPh + 16, 0xFFFFFFFF); }, "segment 0"},
        Damage{"segment_offset_past_end", [](ImageFile& f) { f.put32(kPh + 4, 0x7FFFFFFF); },
               "segment 0"},
        Damage{"shentsize", [](ImageFile& f) { f.put16(46, 64); }, "section header entry size"},
        Damage{"shoff_past_end", [](ImageFile& f) { f.put32(32, 0xFFFFFFFF); },
               "section header table"},
        Damage{"shnum_past_end", [](ImageFile& f) { f.put16(48, 6); }, "section header table"},
        Damage{"section_size_wraps",
               [](ImageFile& f) { f.put32(f.section_header(1) + 20, 0xFFFFF001); }, "section 1"},
        Damage{"section_offset_past_end",
               [](ImageFile& f) { f.put32(f.section_header(3) + 16, 0x10000000); }, "section 3"},
        Damage{"shstrndx_beyond", [](ImageFile& f) { f.put16(50, 5); },
               "section name table index 5"},
        Damage{"shstrndx_not_strtab", [](ImageFile& f) { f.put16(50, 1); },
               "is not a string table"},
        Damage{"section_name_outside",
               [](ImageFile& f) { f.put32(f.section_header(1), 33); }, "section 1: name offset"},
        Damage{"section_name_unterminated",
               [](ImageFile& f) { f.put32(f.section_header(4) + 20, 30); },
               "section 1: name offset"},
        Damage{"symtab_entsize", [](ImageFile& f) { f.put32(f.section_header(2) + 36, 20); },
               "entry size 20"},
        Damage{"symtab_partial_entry", [](ImageFile& f) { f.put32(f.section_header(2) + 20, 95); },
               "whole number of entries"},
        Damage{"symtab_link_not_strtab",
               [](ImageFile& f) { f.put32(f.section_header(2) + 24, 1); }, "string table link"},
        Damage{"symtab_link_beyond",
               [](ImageFile& f) { f.put32(f.section_header(2) + 24, 77); }, "string table link"},
        Damage{"symbol_name_outside", [](ImageFile& f) { f.put32(f.symbol(2), 81); },
               "symbol 2: name offset"},
        Damage{"symbol_name_unterminated",
               [](ImageFile& f) { f.put32(f.section_header(3) + 20, 70); },
               "symbol 5: name offset"}),
    [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

TEST(Elf32Reader, RefusesEveryTruncationOfAnImageFile) {
  // The section header table ends the file, so every shorter prefix lacks some of it.
  const ImageFile image = build_image_file(raw_image_of(40));
  for (std::size_t length = 0; length < image.bytes.size(); ++length) {
    auto file = File::parse(std::vector<std::uint8_t>(image.bytes.begin(),
                                                      image.bytes.begin() + length));
    EXPECT_FALSE(file) << "a prefix of " << length << " bytes was accepted";
  }
}

TEST(Elf32Reader, SurvivesEveryByteOfItsTablesSetToExtremes) {
  // Whatever a header or table byte holds, parsing ends with a result, never a bad read. In the
  // sanitizer build (MARLUNE_SANITIZE, which scripts/run-tests runs too) every read and every span
  // taken is checked against its bounds. Accepted files still have consistent spans.
  const ImageFile image = build_image_file(raw_image_of(8));
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < 0x54; ++i) offsets.push_back(i);
  for (std::size_t i = image.symtab_offset; i < image.bytes.size(); ++i) offsets.push_back(i);
  for (std::size_t offset : offsets) {
    for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0x7F}, std::uint8_t{0xFF}}) {
      std::vector<std::uint8_t> bytes = image.bytes;
      bytes[offset] = value;
      auto file = File::parse(bytes);
      if (!file) {
        EXPECT_FALSE(file.error().empty());
        continue;
      }
      for (const auto& segment : file->program_headers()) {
        if (segment.type == elf::kSegmentNull) continue;
        EXPECT_LE(std::uint64_t{segment.offset} + segment.file_size, bytes.size());
      }
      for (const auto& section : file->sections()) (void)file->section_bytes(section);
    }
  }
}

}  // namespace
}  // namespace marlune::test
