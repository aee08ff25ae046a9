/*
 * Makes input for tests in two ways. One generator mixes four kinds of chunk from a seeded random
 * source; the other passes bytes through an external program by way of scratch files. Failures in
 * the second are recorded with ADD_FAILURE, which lets the calling test run on with an empty
 * vector.
 */
#include "tests/support/test_data.hpp"

#include <gtest/gtest.h>

#include <random>

#include "host/files.hpp"
#include "host/process.hpp"
#include "host/scratch_dir.hpp"

namespace marlune::test {

std::vector<uint8_t> kernel_like(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"loader ",  "kernel ", "mips ",   "cache ", "line\n",
                                       "memory ",  "0x8000 ", "struct ", "\t",     "return ",
                                       "int32_t ", "; ",      "{\n",     "}\n"};
  // The standard fixes mt19937's output for a given seed, and plain % is used on it, so equal size
  // and seed give equal bytes.
  std::mt19937 random(seed);
  std::vector<uint8_t> kernel;
  kernel.reserve(size);
  while (kernel.size() < size) {
    switch (random() % 4) {
      case 0:  // instruction-like words
        for (int i = 0; i < 8; ++i) {
          // The fixed top six bits make this a MIPS addiu; the mask varies the registers and the
          // low immediate byte. Masked bits 0x01080001 give 0x25080001, stored as 01 00 08 25.
          const uint32_t word = 0x24000000u | (random() & 0x03FF00FFu);
          for (int b = 0; b < 4; ++b) kernel.push_back(static_cast<uint8_t>(word >> (8 * b)));
        }
        break;
      case 1:  // random bytes
        for (int i = 0, n = static_cast<int>(random() % 64); i < n; ++i)
          kernel.push_back(static_cast<uint8_t>(random()));
        break;
      case 2:  // zero fill
        kernel.insert(kernel.end(), random() % 200, 0);
        break;
      default:  // text
        for (int i = 0; i < 12; ++i)
          for (const char* c = kWords[random() % std::size(kWords)]; *c; ++c)
            kernel.push_back(static_cast<uint8_t>(*c));
    }
  }
  // The last chunk usually overshoots, so the surplus is cut off.
  kernel.resize(size);
  return kernel;
}

std::vector<uint8_t> through_tool(std::vector<std::string> argv, const std::vector<uint8_t>& input) {
  const host::ScratchDir scratch = host::ScratchDir::create("marlune-test-tool").value();
  const std::string in = (scratch.path() / "in").string();
  const std::string out = (scratch.path() / "out").string();
  if (auto written = host::write_file(in, input); !written) {
    ADD_FAILURE() << written.error();
    return {};
  }
  // Both redirections start out set; naming IN or OUT as a whole argument clears the matching one
  // below.
  host::RunOptions options{in, out};
  for (std::string& arg : argv) {
    if (arg == "IN") {
      arg = in;
      options.stdin_path.clear();
    } else if (arg == "OUT") {
      arg = out;
      options.stdout_path.clear();
    }
  }
  auto run = host::run_program(argv, options);
  if (!run) {
    ADD_FAILURE() << run.error();
    return {};
  }
  if (run->exit_status != 0) {
    ADD_FAILURE() << argv[0] << " failed with exit status " << run->exit_status << ": " << run->output;
    return {};
  }
  auto bytes = host::read_file(out, uint64_t{1} << 30);
  if (!bytes) ADD_FAILURE() << bytes.error();
  return bytes ? std::move(bytes).value() : std::vector<uint8_t>{};
}

}  // namespace marlune::test
