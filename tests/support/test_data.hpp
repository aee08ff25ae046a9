// Test data that several components' tests share: kernels that compress like real ones, and the
// real encoders run as tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace marlune::test {

// Bytes with the mix of a kernel image: runs of text, repeated words, numbers, random bytes.
std::vector<uint8_t> kernel_like(size_t size, uint32_t seed);

// Runs `command` after replacing IN and OUT with two scratch files; IN holds `input`. Returns
// OUT's bytes, or an empty vector when the command fails.
std::vector<uint8_t> through_tool(const std::string& command, const std::vector<uint8_t>& input);

}  // namespace marlune::test
