// The link map as the link derives it from image_end, and the texts area's slots.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/linked_loader.hpp"

namespace marlune {
namespace {

using test::LinkedLoader;

// The loader around a small payload: the code and texts do not depend on it.
const LinkedLoader& small_loader() {
  static const LinkedLoader loader(std::vector<uint8_t>(16));
  EXPECT_EQ(loader.error(), "");
  return loader;
}

struct LayoutCase {
  uint32_t image_end;
  uint32_t relocation_end;
};

std::string name_of(const LayoutCase& c) {
  char name[32];
  std::snprintf(name, sizeof name, "ImageEnd0x%08X", c.image_end);
  return name;
}
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << name_of(c); }

class LinkMapTest : public testing::TestWithParam<LayoutCase> {};

// A reference image end (0x824720E8), one already on a line boundary, and one a byte past it.
INSTANTIATE_TEST_SUITE_P(ImageEnds, LinkMapTest,
                         testing::Values(LayoutCase{0x824720E8, 0x824F2100},
                                         LayoutCase{0x82472100, 0x824F2100},
                                         LayoutCase{0x82472101, 0x824F2120}),
                         [](const auto& info) { return name_of(info.param); });

TEST_P(LinkMapTest, EveryAddressFollowsFromTheImageEnd) {
  const LayoutCase c = GetParam();
  const LinkedLoader& loader = test::loader_ending_at(c.image_end);
  ASSERT_EQ(loader.error(), "");
  const uint32_t r = c.relocation_end;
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
  for (const auto& e : expected) EXPECT_EQ(loader.symbol(e.name), e.value) << e.name;
  if (c.image_end == 0x824720E8) {
    EXPECT_EQ(loader.symbol("boot_stack_pointer"), 0x824F4110u);
    EXPECT_EQ(loader.symbol("prob_table"), 0x824F4120u);
  }
}

TEST(LinkMap, SymbolsOfEveryNamedRoutineAndVariable) {
  const LinkedLoader& loader = small_loader();
  for (const char* name : {"startup", "boot_main", "payload_read_byte", "uart_put_char",
                           "console_emit", "format_number", "lp_Print", "console_printf",
                           "payload_start", "image_end", "payload_remaining", "payload_cursor",
                           "decoder_settings", "kernel_size", "kernel_load_addr", "prob_table"})
    EXPECT_NE(loader.find_symbol(name), nullptr) << name;
}

// The texts area: every text in a slot of its characters, its NUL and zero fill to a multiple
// of 4, in order, from the code area's end to payload_start.
TEST(TextsArea, EachTextInItsSlotInOrder) {
  const LinkedLoader& loader = small_loader();
  const std::vector<uint8_t>& raw_image = loader.raw_image();
  const uint32_t texts = loader.symbol("texts_start");
  const uint32_t payload = loader.symbol("payload_start");
  EXPECT_EQ(texts, loader.symbol("code_end"));
  EXPECT_EQ(texts % 4, 0u);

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
  uint32_t at = texts - 0x82000000;
  for (const std::string& text : expected) {
    const std::string slot(raw_image.begin() + at, raw_image.begin() + at + text.size());
    EXPECT_EQ(slot, text);
    const uint32_t slot_end = (at + text.size() + 1 + 3) & ~3u;
    for (uint32_t i = at + text.size(); i < slot_end; ++i)
      EXPECT_EQ(raw_image[i], 0) << "fill of the slot of \"" << text << "\"";
    at = slot_end;
  }
  EXPECT_EQ(at + 0x82000000, payload) << "the payload starts at the end of the last slot";
}

}  // namespace
}  // namespace marlune
