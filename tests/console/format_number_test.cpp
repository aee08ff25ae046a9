// format_number, called at its link address in the image: a table of fields, with each set
// flag passed as 1, 2 and 0xFFFFFFFF, checked for the length, the field's bytes and for
// writes outside the field.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/console/console_fixture.hpp"

namespace marlune::console_test {
namespace {

// One call's inputs and its expected field. The value is a magnitude and the sign comes from
// negative alone: 42 with negative set gives "-42", and 0 with it set still gets a minus, as in
// "-000".
struct NumberCase {
  uint32_t value;
  uint32_t base;
  bool negative;
  // A minimum that counts the sign. Zero or less adds no padding, and a longer number is not cut:
  // 123 at width 2 stays "123".
  int32_t width;
  bool left_adjust;
  // Used on the left only; a left-adjusted field is filled with spaces even when this is '0'.
  char pad;
  bool upper_case;
  std::string field;  // its length is the expected result
};

const std::string kAllOnesBinary(32, '1');
// 256 characters, exactly kBufferSize, so the byte after this field is the first guard byte behind
// the buffer.
const std::string kWidest = std::string(255, '0') + "1";

// Zeros go between sign and digits, other fills before the sign: -42 at width 5 is "-0042" with
// '0' but "  -42" with a space.
const NumberCase kNumberCases[] = {
    {0, 10, false, 0, false, ' ', false, "0"},
    {0, 16, false, 8, false, '0', false, "00000000"},
    {0x80001000, 16, false, 8, false, '0', false, "80001000"},
    {0xABC, 16, false, 0, false, ' ', false, "abc"},
    {0xABC, 16, false, 6, false, ' ', true, "   ABC"},
    {0xABC, 16, false, 6, true, '0', true, "ABC   "},
    {0xFF, 16, false, 4, false, '0', true, "00FF"},
    {42, 10, false, 5, false, ' ', false, "   42"},
    {42, 10, false, 5, false, '0', false, "00042"},
    {42, 10, false, 5, true, '0', false, "42   "},
    {42, 10, true, 5, false, ' ', false, "  -42"},
    {42, 10, true, 5, false, '0', false, "-0042"},
    {42, 10, true, 6, true, ' ', false, "-42   "},
    {42, 10, true, 6, true, '0', false, "-42   "},
    {42, 10, true, 4, true, ' ', false, "-42 "},
    {42, 10, true, 3, false, '0', false, "-42"},
    {42, 10, true, 2, false, '0', false, "-42"},
    {123, 10, false, 2, false, '0', false, "123"},
    {5, 2, false, 8, false, '0', false, "00000101"},
    {255, 8, false, 0, false, ' ', false, "377"},
    {8, 8, false, 4, false, '0', false, "0010"},
    {0xFFFFFFFF, 2, false, 0, false, ' ', false, kAllOnesBinary},
    {0xFFFFFFFF, 8, false, 0, false, ' ', false, "37777777777"},
    {0xFFFFFFFF, 10, false, 0, false, ' ', false, "4294967295"},
    {2147483648u, 10, true, 0, false, ' ', false, "-2147483648"},
    {2147483648u, 10, true, 12, false, '0', false, "-02147483648"},
    {7, 10, false, -1, false, ' ', false, "7"},
    {7, 10, false, INT32_MIN, false, '0', false, "7"},
    {7, 10, true, -5, true, ' ', false, "-7"},
    {0, 10, true, 4, false, '0', false, "-000"},
    {1, 10, false, 256, false, '0', false, kWidest},
    // Less common fields: the longest field without a width, base 2 with a sign; the
    // upper-case flag in base 10; a fill that is neither space nor "0".
    {0xFFFFFFFF, 2, true, 0, false, ' ', false, "-" + kAllOnesBinary},
    {1234567890, 10, false, 0, false, ' ', true, "1234567890"},
    {0xBEEF, 16, true, 7, false, '*', false, "**-beef"},
};

// The words by which a caller may say "set": any non-zero word counts.
const uint32_t kSetWords[] = {1, 2, 0xFFFFFFFF};

using FormatNumberTest = ConsoleTest;

TEST_F(FormatNumberTest, EachCaseWritesExactlyItsField) {
  const uint32_t buffer = kBufferAddress;
  for (const NumberCase& c : kNumberCases) {
    for (uint32_t set : kSetWords) {
      SCOPED_TRACE("value " + std::to_string(c.value) + " base " + std::to_string(c.base) +
                   " width " + std::to_string(c.width) + ", set flags as " +
                   std::to_string(set) + ", expecting \"" + c.field + "\"");
      // Refilled for every call, so bytes left by the previous field cannot satisfy the checks
      // below. The guards lie on both sides of the buffer.
      fill(buffer - kGuardBytes, kBufferSize + 2 * kGuardBytes, kGuardByte);
      board().clear_records();
      // The watch spans all RAM, the stack included, so a register saved to the stack by the
      // routine would also fail the test.
      const board::WatchId all_ram = board().watch_physical_writes(0, board().config().ram_size);
      // Eight argument words: under o32 the first four travel in registers and the last four, from
      // the width on, on the caller's stack.
      const board::CallResult result =
          call("format_number", {buffer, c.value, c.base, c.negative ? set : 0,
                                 static_cast<uint32_t>(c.width), c.left_adjust ? set : 0,
                                 static_cast<uint8_t>(c.pad), c.upper_case ? set : 0});
      // Ends this pass's watch before the next pass sets its own; the recorded writes stay
      // available to the loop below.
      board().unwatch(all_ram);
      ASSERT_TRUE(result.returned()) << board::stop_reason_name(result.stop.reason);

      const uint32_t length = static_cast<uint32_t>(c.field.size());
      EXPECT_EQ(result.v0, length);
      EXPECT_EQ(read_string(buffer, length), c.field);
      EXPECT_EQ(read_byte(buffer + length), kGuardByte) << "the field is not NUL-terminated";
      EXPECT_EQ(read_byte(buffer - 1), kGuardByte);
      for (const board::MemoryAccess& write : board().memory_accesses()) {
        // Both ends are checked because a store may be wider than a byte: for the field "0", a
        // word store at the buffer starts inside but ends three bytes too far.
        EXPECT_TRUE(write.address >= buffer && write.address + write.size <= buffer + length)
            << "a write of " << write.size << " bytes at 0x" << std::hex << write.address
            << " outside the field";
      }
    }
  }
}

}  // namespace
}  // namespace marlune::console_test
