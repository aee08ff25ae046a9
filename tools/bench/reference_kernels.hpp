// The made-up kernels the benchmark boots beside a real one: each the same every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace marlune::bench {

std::vector<uint8_t> zeros_kernel(std::size_t size);
std::vector<uint8_t> random_kernel(std::size_t size);  // incompressible: LZMA's worst case
std::vector<uint8_t> text_kernel(std::size_t size);    // lines of words, as in a log or a manual

}  // namespace marlune::bench
