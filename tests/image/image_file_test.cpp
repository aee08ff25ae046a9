// The image file, field by field, for raw images of several lengths.
#include "image/image_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/files.hpp"
#include "host/process.hpp"
#include "host/scratch_dir.hpp"

namespace marlune::image {
namespace {

// Compares the bytes from make_image_file with positions and values worked out here from the raw
// image's length. The fixture builds one file per length L and computes S, the offset of the
// symbol table, from which the later parts follow: the name tables at S + 96 and S + 177, the
// section headers at S + 212. Fields are decoded as little-endian by le, whose `at` throws on a
// file that is too short. A last test hands a file on disk to readelf and objdump.
uint32_t le(const std::vector<uint8_t>& file, size_t offset, size_t size) {
  uint32_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= uint32_t{file.at(offset + i)} << (8 * i);
  return value;
}

std::vector<uint8_t> raw_image_of(uint32_t length) {
  std::vector<uint8_t> raw(length);
  // Neighbouring bytes differ (1, 8, 15, ...) and the pattern repeats after 256 bytes, so in the
  // long images a copy shifted by a few bytes is noticed.
  for (uint32_t i = 0; i < length; ++i) raw[i] = static_cast<uint8_t>(i * 7 + 1);
  return raw;
}

struct Field {
  const char* name;
  uint32_t offset;  // from the start of the file, or of the table named by `base`
  uint32_t size;
  uint32_t value;
};

// A reference image length (0x4720E8), lengths with one to three bytes of fill before .symtab,
// and a tiny one.
class ImageFileTest : public testing::TestWithParam<uint32_t> {
 protected:
  // Members are initialized in the order they're declared, so L must stay ahead of `file` and S,
  // which are computed from it.
  uint32_t L = GetParam();
  std::vector<uint8_t> file = make_image_file(raw_image_of(L));
  // Rounds the end of the raw image up to a multiple of 4: L = 0x4720E9 ends at 0x4730E9 and gives
  // S = 0x4730EC, three bytes later.
  uint32_t S = (0x1000 + L + 3) & ~3u;
};

INSTANTIATE_TEST_SUITE_P(Lengths, ImageFileTest,
                         testing::Values(0x4720E8u, 0x4720E9u, 0x4720EAu, 0x4720EBu, 4u, 1u),
                         [](const auto& info) {
                           // GoogleTest accepts just letters, digits and underscores in a
                           // parameter's name, hence "Length0x4720E8" without any separator.
                           char name[32];
                           std::snprintf(name, sizeof name, "Length0x%X", info.param);
                           return std::string(name);
                         });

TEST_P(ImageFileTest, EndsWithTheSectionHeaderTable) {
  // 412 is 96 for six symbols of 16 bytes, 81 and 33 for the name tables, 2 of fill, and 200 for
  // five section headers of 40 bytes.
  EXPECT_EQ(file.size(), S + 412);
  if (L == 0x4720E8) {
    EXPECT_EQ(S, 0x4730E8u);
    EXPECT_EQ(file.size(), 4665988u);
  }
}

TEST_P(ImageFileTest, ElfHeaderAndProgramHeader) {
  // The 52-byte ELF header and one 32-byte program header end at 84, or 0x54. The seven bytes of
  // EI_PAD take two rows because le returns at most four bytes. p_offset and p_vaddr must agree
  // modulo p_align; both are multiples of 0x1000.
  const Field fields[] = {
      {"EI_MAG", 0, 4, 0x464C457F}, {"EI_CLASS", 4, 1, 1},     {"EI_DATA", 5, 1, 1},
      {"EI_VERSION", 6, 1, 1},      {"EI_OSABI", 7, 1, 0},      {"EI_ABIVERSION", 8, 1, 0},
      {"EI_PAD", 9, 4, 0},          {"EI_PAD", 13, 3, 0},       {"e_type", 16, 2, 2},
      {"e_machine", 18, 2, 8},      {"e_version", 20, 4, 1},    {"e_entry", 24, 4, 0x80001000},
      {"e_phoff", 28, 4, 52},       {"e_shoff", 32, 4, S + 212}, {"e_flags", 36, 4, 0},
      {"e_ehsize", 40, 2, 52},      {"e_phentsize", 42, 2, 32}, {"e_phnum", 44, 2, 1},
      {"e_shentsize", 46, 2, 40},   {"e_shnum", 48, 2, 5},      {"e_shstrndx", 50, 2, 4},
      {"p_type", 52, 4, 1},         {"p_offset", 56, 4, 0x1000}, {"p_vaddr", 60, 4, 0x80001000},
      {"p_paddr", 64, 4, 0x80001000}, {"p_filesz", 68, 4, L},   {"p_memsz", 72, 4, L},
      {"p_flags", 76, 4, 5},        {"p_align", 80, 4, 0x1000},
  };
  for (const Field& f : fields) EXPECT_EQ(le(file, f.offset, f.size), f.value) << f.name;
}

TEST_P(ImageFileTest, SectionHeaders) {
  // Columns follow field_names. The first is an offset into .shstrtab, where ".text" starts at 27.
  // For the symbol table, sh_link 3 is the index of .strtab and sh_info 2 that of the first symbol
  // that isn't local.
  const uint32_t expected[5][10] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {27, 1, 6, 0x80001000, 0x1000, L, 0, 0, 1, 0},
      {1, 2, 0, 0, S, 96, 3, 2, 4, 16},
      {9, 3, 0, 0, S + 96, 81, 0, 0, 1, 0},
      {17, 3, 0, 0, S + 177, 33, 0, 0, 1, 0},
  };
  const char* field_names[] = {"sh_name", "sh_type",  "sh_flags", "sh_addr",      "sh_offset",
                               "sh_size", "sh_link", "sh_info",  "sh_addralign", "sh_entsize"};
  for (uint32_t index = 0; index < 5; ++index)
    for (uint32_t field = 0; field < 10; ++field)
      EXPECT_EQ(le(file, S + 212 + index * 40 + field * 4, 4), expected[index][field])
          << "section " << index << " " << field_names[field];
}

TEST_P(ImageFileTest, SymbolTable) {
  // The members stand in the file's order, and their sizes (4, 4, 4, 1, 1, 2) add up to the 16
  // bytes of one entry.
  struct Symbol {
    uint32_t name, value, size;
    uint8_t info, other;
    uint16_t shndx;
  };
  // Names are offsets into .strtab: "startup" at 1 takes 8 bytes with its NUL, so the next starts
  // at 9. Index 0xFFF1 marks an absolute value, so that symbol's value is the length L and not an
  // address. The local entries must come before the global ones.
  const Symbol expected[6] = {
      {0, 0, 0, 0, 0, 0},
      {0, 0x80001000, 0, 0x03, 0, 1},
      {1, 0x80001000, 0, 0x10, 0, 1},
      {9, L, 0, 0x10, 0, 0xFFF1},
      {33, 0x80001000, 0, 0x10, 0, 1},
      {58, 0x80001000 + L, 0, 0x10, 0, 1},
  };
  for (uint32_t i = 0; i < 6; ++i) {
    const uint32_t at = S + i * 16;
    EXPECT_EQ(le(file, at, 4), expected[i].name) << "symbol " << i;
    EXPECT_EQ(le(file, at + 4, 4), expected[i].value) << "symbol " << i;
    EXPECT_EQ(le(file, at + 8, 4), expected[i].size) << "symbol " << i;
    EXPECT_EQ(le(file, at + 12, 1), expected[i].info) << "symbol " << i;
    EXPECT_EQ(le(file, at + 13, 1), expected[i].other) << "symbol " << i;
    EXPECT_EQ(le(file, at + 14, 2), expected[i].shndx) << "symbol " << i;
  }
}

TEST_P(ImageFileTest, NameTables) {
  // The tables contain NUL bytes, so the expected strings are built with an explicit length;
  // without it they would end at their first byte.
  const std::string strtab(file.begin() + S + 96, file.begin() + S + 177);
  EXPECT_EQ(strtab, std::string("\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0"
                                "_binary_loader_bin_end\0", 81));
  const std::string shstrtab(file.begin() + S + 177, file.begin() + S + 210);
  EXPECT_EQ(shstrtab, std::string("\0.symtab\0.strtab\0.shstrtab\0.text\0", 33));
}

TEST_P(ImageFileTest, RawImageAtOffset0x1000AndZeroGaps) {
  const std::vector<uint8_t> raw = raw_image_of(L);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), file.begin() + 0x1000));
  auto all_zero = [&](size_t from, size_t to) {
    return std::all_of(file.begin() + from, file.begin() + to, [](uint8_t b) { return b == 0; });
  };
  EXPECT_TRUE(all_zero(0x54, 0x1000)) << "gap after the program header";
  // 0x1000 is a multiple of 4, so the fill depends on L alone: L % 4 = 1 gives 3 bytes, and the
  // outer % 4 turns the 4 of an aligned length into 0.
  EXPECT_EQ(S - (0x1000 + L), (4 - L % 4) % 4) << "fill before .symtab";
  EXPECT_TRUE(all_zero(0x1000 + L, S)) << "fill before .symtab";
  // The name tables end at S + 210, and two zero bytes bring the section headers to a multiple of
  // 4.
  EXPECT_TRUE(all_zero(S + 210, S + 212)) << "two bytes before the section headers";
}

// The binutils that users reach for read the file without a complaint.
TEST(ImageFileTools, ReadelfAndObjdumpReadItWithoutWarnings) {
  const host::ScratchDir scratch = host::ScratchDir::create("marlune-image-file-test").value();
  const std::string path = (scratch.path() / "image.elf").string();
  // 4099 leaves a remainder of 3 when divided by 4, so the tools also meet a file with a fill byte
  // before the symbol table.
  const auto written = host::write_file(path, make_image_file(raw_image_of(4099)));
  ASSERT_TRUE(written) << written.error();
  // The loop variable is a copy, so that the path can be appended to the command.
  for (std::vector<std::string> tool : {std::vector<std::string>{"readelf", "-a"},
                                        std::vector<std::string>{MARLUNE_CROSS_OBJDUMP, "-x", "-d"}}) {
    tool.push_back(path);
    auto run = host::run_program(tool, {"", "/dev/null"});  // the listing goes: warnings stay
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_status, 0) << tool[0];
    // A tool may warn and still exit with 0, so the captured stderr has to be empty as well.
    EXPECT_EQ(run->output, "") << tool[0] << " printed warnings";
  }
}

}  // namespace
}  // namespace marlune::image
