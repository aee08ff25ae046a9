// The link map as the link derives it from image_end, and the texts area's slots.
#include <gtest/gtest.h>

#include <string>

#include "elf/elf32.hpp"
#include "image/builder.hpp"

namespace marlune {
namespace {

using image::build_image_from_payload;
using image::BuiltImage;
using image::LinkInputs;

// Uses EXPECT because ASSERT cannot leave a function that returns a value. A missing symbol is
// reported and gives 0, so the caller carries on with that address.
uint32_t symbol(const elf::File& file, const char* name) {
  const elf::Symbol* s = file.find_symbol(name);
  EXPECT_NE(s, nullptr) << name;
  return s ? s->value : 0;
}

elf::File linked_loader(const Result<BuiltImage>& built) {
  EXPECT_EQ(built.error(), "");
  auto parsed = elf::File::parse(built.value().linked_loader);
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  return std::move(parsed).value();
}

// The payload's first byte, which depends on the code and texts alone.
uint32_t payload_start_address() {
  // Built and linked once, on the first call, and shared by the later cases.
  static const uint32_t address = [] {
    std::vector<uint8_t> payload(16);
    return symbol(linked_loader(build_image_from_payload(payload, LinkInputs::from_build())),
                  "payload_start");
  }();
  return address;
}

// In the cases below relocation_end is image_end plus 0x80000, rounded up to a multiple of 32:
// 0x82472101 gives 0x824F2101, then 0x824F2120.
struct LayoutCase {
  uint32_t image_end;
  uint32_t relocation_end;
};

class LinkMapTest : public testing::TestWithParam<LayoutCase> {};

// The delivered image's end, one already on a line boundary, and one a byte past it.
INSTANTIATE_TEST_SUITE_P(ImageEnds, LinkMapTest,
                         testing::Values(LayoutCase{0x824720E8, 0x824F2100},
                                         LayoutCase{0x82472100, 0x824F2100},
                                         LayoutCase{0x82472101, 0x824F2120}));

TEST_P(LinkMapTest, EveryAddressFollowsFromTheImageEnd) {
  const LayoutCase c = GetParam();
  // Sized so that the payload's last byte lies just below image_end. The subtraction is unsigned,
  // so a case's image_end must not be below payload_start.
  std::vector<uint8_t> payload(c.image_end - payload_start_address(), 0xA5);
  const elf::File loader = linked_loader(build_image_from_payload(payload, LinkInputs::from_build()));
  const uint32_t r = c.relocation_end;
  // The variables fill 32 bytes from relocation_end. The stack takes the next 0x2000, up to r +
  // 0x2020, where prob_table starts; the initial stack pointer lies 16 bytes below that top.
  struct {
    const char* name;
    uint32_t value;
  } expected[] = {
      {"startup", 0x82000000},        {"image_end", c.image_end},
      {"relocation_end", r},          {"payload_remaining", r},
      {"payload_cursor", r + 4},      {"decoder_settings", r + 8},
      {"kernel_size", r + 24},        {"kernel_load_addr", r + 28},
      {"variable_area_end", r + 32},  {"boot_stack_bottom", r + 32},
      {"boot_stack_top", r + 0x2020}, {"boot_stack_pointer", r + 0x2010},
      {"prob_table", r + 0x2020},
  };
  for (const auto& e : expected) EXPECT_EQ(symbol(loader, e.name), e.value) << e.name;
  // Literal addresses for one case, so that a wrong offset in the table above cannot agree with
  // itself: 0x824F2100 + 0x2010 = 0x824F4110.
  if (c.image_end == 0x824720E8) {
    EXPECT_EQ(symbol(loader, "boot_stack_pointer"), 0x824F4110u);
    EXPECT_EQ(symbol(loader, "prob_table"), 0x824F4120u);
  }
}

TEST(LinkMap, SymbolsOfEveryNamedRoutineAndVariable) {
  const elf::File loader =
      linked_loader(build_image_from_payload(std::vector<uint8_t>(16), LinkInputs::from_build()));
  // Checks only that the symbols exist; their addresses are the parameterized test's concern.
  for (const char* name : {"startup", "boot_main", "payload_read_byte", "uart_put_char",
                           "console_emit", "format_number", "lp_Print", "console_printf",
                           "payload_start", "image_end", "payload_remaining", "payload_cursor",
                           "decoder_settings", "kernel_size", "kernel_load_addr", "prob_table"})
    EXPECT_NE(loader.find_symbol(name), nullptr) << name;
}

// The texts area: every text in a slot of its characters, its NUL and zero fill to a multiple
// of 4, in order, from the code area's end to payload_start.
TEST(TextsArea, EachTextInItsSlotInOrder) {
  const BuiltImage built =
      build_image_from_payload(std::vector<uint8_t>(16), LinkInputs::from_build()).value();
  const elf::File loader = linked_loader(built);
  const uint32_t texts = symbol(loader, "texts_start");
  const uint32_t payload = symbol(loader, "payload_start");
  EXPECT_EQ(texts, symbol(loader, "code_end"));
  // The slots are rounded as offsets into the image below, which matches rounding their addresses
  // because the start and the link address are both multiples of 4.
  EXPECT_EQ(texts % 4, 0u);

  // The order is that of the image, so a text added to the loader needs its entry at the same
  // place here. The empty first text still takes a slot of four zero bytes.
  const std::vector<std::string> expected = {
      "",
      "fatal error in lp_Print!",
      "\n\nMarlune kernel loader for MIPS based SoC\n",
      "Copyright (C) 2026 The Marlune kernel loader authors\n",
      "Incorrect LZMA stream properties!\n",
      "\nSystem halted!\n",
      "Decompressing kernel... ",
      "done!\n",
      "failed, ",
      "data error!\n",
      "Starting kernel at %08x...\n\n",
      "Kernel too large!\n",
  };
  // Turns an address into an index of raw_image, whose first byte is linked at 0x82000000.
  uint32_t at = texts - 0x82000000;
  for (const std::string& text : expected) {
    const std::string slot(built.raw_image.begin() + at, built.raw_image.begin() + at + text.size());
    EXPECT_EQ(slot, text);
    // Adds 1 for the NUL and 3 to round up. From an aligned start, the 6 characters of "done!\n"
    // end at 8 with two zeros, and the 8 of "failed, " end at 12 with four.
    const uint32_t slot_end = (at + text.size() + 1 + 3) & ~3u;
    // Starts at the NUL itself, so a longer text in the image that merely begins with the expected
    // one fails here.
    for (uint32_t i = at + text.size(); i < slot_end; ++i)
      EXPECT_EQ(built.raw_image[i], 0) << "fill of the slot of \"" << text << "\"";
    at = slot_end;
  }
  // Also catches a text in the image after the last one listed, since payload_start would then lie
  // further on.
  EXPECT_EQ(at + 0x82000000, payload) << "the payload starts at the end of the last slot";
}

}  // namespace
}  // namespace marlune
