/*
 * Renders raw bytes as printable text, so that failure messages and string comparisons show
 * control bytes.
 */
#include <cstdio>

#include "tests/console/console_fixture.hpp"

namespace marlune::console_test {

std::string escaped(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // A backslash is escaped too, as \x5C, so literal text cannot pass for an escaped byte.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out;
}

}  // namespace marlune::console_test
