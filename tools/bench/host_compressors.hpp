// The common LZMA compressors, run on the host for comparison with the image tool's encoder.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "image/payload.hpp"

namespace marlune::bench {

struct CompressorRun {
  std::string name;     // the command as shown in the table
  uint64_t payload_size = 0;
  double seconds = 0;   // wall-clock time of the whole command
  std::string error;    // empty when it ran and wrote its output
};

// `lzma_alone e` with its default settings but the given lc, lp and pb.
CompressorRun run_lzma_alone(std::span<const uint8_t> kernel, const image::LzmaProperties& p);
// `xz --format=lzma -9e` with the given lc, lp and pb.
CompressorRun run_xz_extreme(std::span<const uint8_t> kernel, const image::LzmaProperties& p);

}  // namespace marlune::bench
