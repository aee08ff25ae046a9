// The format engine: walks a format once and hands its output to console_emit run by run.
#include <cstdint>

#include "console/console.h"
#include "console/texts.h"

namespace {

using marlune::console::kEmptyText;
using marlune::console::kFatalText;

// Every run, literal or field, fits the one work buffer: 256 bytes, no terminator.
constexpr uint32_t kRunLimit = 256;
constexpr int32_t kFatalTextLength = sizeof(kFatalText) - 1;  // without its NUL

// A width larger than any run settles here, so that width digits never wrap round.
constexpr uint32_t kWidthTooLarge = kRunLimit + 1;

[[noreturn, gnu::noinline]] void fatal() {
  console_emit(0, kFatalText, kFatalTextLength);
  for (;;) {
  }
}

// Hands over a run that is ready, or stops the system when it passes the limit.
void emit_run(const char* run, uint32_t length) {
  if (length > kRunLimit) fatal();
  console_emit(0, run, static_cast<int32_t>(length));
}

bool is_decimal_digit(char byte) { return byte >= '0' && byte <= '9'; }

}  // namespace

// Expects: a NUL-terminated format and, from `args` on, one 32-bit word per "b o O u U d D x X c
// s" conversion (a NUL-terminated text's address for "s"). Hands every literal stretch (where
// it stands), every field (from a 256-byte work buffer on its stack) and a final 1-byte NUL run
// to console_emit with context 0, then returns; a run or field above 256 bytes prints "fatal
// error in lp_Print!" and never returns. Never reads the format beyond its NUL nor more words
// than it converts, writes nothing but its own frame, and never writes the 16 bytes above its
// sp, where console_printf leaves the argument words.
extern "C" void lp_Print(const char* format, const uint32_t* args) {
  char work[kRunLimit];
  for (;;) {
    const char* literal = format;
    while (*format != '%' && *format != '\0') ++format;
    emit_run(literal, static_cast<uint32_t>(format - literal));
    if (*format == '\0') {
      console_emit(0, kEmptyText, 1);
      return;
    }

    // The directive, its parts in this order only: "l", "-", "0", width digits, precision.
    ++format;
    if (*format == 'l') ++format;
    const bool left_adjust = *format == '-';
    if (left_adjust) ++format;
    char pad = ' ';
    if (*format == '0') {
      pad = '0';
      ++format;
    }
    uint32_t width = 0;
    for (; is_decimal_digit(*format); ++format) {
      width = width * 10 + static_cast<uint32_t>(*format - '0');
      if (width > kRunLimit) width = kWidthTooLarge;
    }
    if (*format == '.') {
      ++format;
      while (is_decimal_digit(*format)) ++format;  // a precision changes nothing
    }

    // The conversion byte. Setting bit 5 folds "O", "U", "D" and "X" onto their lower-case
    // forms and nothing else onto them; "b", "c" and "s" count in lower case only.
    const char conversion = *format;
    const char folded = static_cast<char>(conversion | 0x20);
    uint32_t base = 0;  // 0: a character or text field
    if (conversion == 'b') base = 2;
    if (folded == 'o') base = 8;
    if (folded == 'u' || folded == 'd') base = 10;
    if (folded == 'x') base = 16;
    if (base == 0 && conversion != 'c' && conversion != 's') {
      if (conversion == '\0') continue;  // the format ends inside the directive
      console_emit(0, format, 1);         // any other byte is printed as itself, where it stands
      ++format;
      continue;
    }
    ++format;

    // Every field's length is known before a byte of it is written: a number is never longer
    // than 33 bytes, so only its width can pass the limit; a text is measured first.
    const uint32_t word = *args++;
    char character = static_cast<char>(word);
    const char* content = &character;
    uint32_t content_length = 1;
    if (conversion == 's') {
      content = reinterpret_cast<const char*>(word);
      content_length = 0;
      while (content[content_length] != '\0') ++content_length;
    }
    uint32_t length = width > content_length ? width : content_length;
    if (length > kRunLimit) fatal();

    if (base != 0) {
      // "d" and "D" hand a negative word over as its magnitude; 0x80000000 stays itself, which
      // read unsigned is 2147483648.
      const bool negative = folded == 'd' && static_cast<int32_t>(word) < 0;
      length = format_number(work, negative ? 0u - word : word, base, negative,
                             static_cast<int32_t>(width), left_adjust, pad, conversion == 'X');
    } else {
      // Character and text fields are filled with spaces only, the "0" flag notwithstanding.
      for (char* fill = work; fill < work + length; ++fill) *fill = ' ';
      char* place = left_adjust ? work : work + (length - content_length);
      while (content_length-- != 0) *place++ = *content++;
    }
    console_emit(0, work, static_cast<int32_t>(length));
  }
}
