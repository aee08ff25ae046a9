// The console's tests: the loader at its link address on a fresh emulated board for every test
// (tests/support/loader_at_link_address.hpp), its routines called with a stack and test memory
// of their own, well away from the image at 0x82000000.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/loader_at_link_address.hpp"

namespace marlune::console_test {

using test::EmitCall;
using test::RecordedRuns;

// Test memory, all KSEG0 RAM.
constexpr uint32_t kStackPointer = 0x80400000;  // the caller's sp for every call
constexpr uint32_t kFormatAddress = 0x80100000;
constexpr uint32_t kArgumentsAddress = 0x80110000;
constexpr uint32_t kTextsAddress = 0x80120000;
constexpr uint32_t kBufferAddress = 0x80130000;
constexpr uint32_t kBufferSize = 256;
constexpr uint32_t kGuardBytes = 64;
constexpr uint8_t kGuardByte = 0xA5;

constexpr uint64_t kBudget = test::kCallBudget;

class ConsoleTest : public test::LoaderAtLinkAddressTest {
 protected:
  ConsoleTest() { set_caller_sp(kStackPointer); }
};

// Readable bytes in failure messages: printable ASCII as it is, the rest as \xNN.
std::string escaped(std::string_view bytes);

}  // namespace marlune::console_test
