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

// Runs a tool on `input`, without a shell: in `argv` the words IN and OUT stand for two scratch
// files, IN holding `input`. A tool given no IN reads it on stdin; one given no OUT writes it on
// stdout. Returns OUT's bytes; a tool that fails fails the test and gives an empty vector.
std::vector<uint8_t> through_tool(std::vector<std::string> argv, const std::vector<uint8_t>& input);

}  // namespace marlune::test
