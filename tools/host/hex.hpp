// Hex formatting for messages: addresses as eight digits, other figures as they come.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace marlune::host {

// "0x%08X": an address or a 32-bit word.
inline std::string hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// "0x%llX": a size or any other figure, without leading zeros.
inline std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace marlune::host
