// Prints what one decoding call costs on the emulated board: instructions per output byte for
// the whole call and for the model's start alone, and the deepest stack it uses.
//
// Usage: decoder-benchmark [KERNEL_FILE [PROPERTIES]]
//   KERNEL_FILE  a raw kernel to compress with the SDK's encoder (default: 4 MiB of made-up
//                kernel-like bytes); PROPERTIES  the properties byte (default 0x6D).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/files.hpp"
#include "image/payload.hpp"
#include "start/link_map.h"
#include "tests/decoder/decoder_on_board.hpp"
#include "tests/decoder/test_streams.hpp"

namespace {

using namespace marlune;

int complain(const std::string& message) {
  std::fprintf(stderr, "decoder_benchmark: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3) {
    std::fprintf(stderr, "usage: decoder-benchmark [KERNEL_FILE [PROPERTIES]]\n");
    return 64;
  }
  std::vector<uint8_t> kernel;
  std::string name = "4 MiB of kernel-like bytes";
  if (argc > 1) {
    Result<std::vector<uint8_t>> read = host::read_file(argv[1], KERNEL_SIZE_LIMIT);
    if (!read) return complain(read.error());
    kernel = std::move(read).value();
    name = argv[1];
  } else {
    kernel = test::kernel_like(4u << 20, 1);
  }
  const unsigned long properties = argc > 2 ? std::strtoul(argv[2], nullptr, 0) : 0x6D;
  if (properties >= image::kPropertiesLimit) return complain("properties byte must be below 225");

  image::EncoderSettings settings;
  settings.properties = image::LzmaProperties::from_byte(static_cast<uint8_t>(properties));
  Result<std::vector<uint8_t>> payload = image::compress_kernel(kernel, settings);
  if (!payload) return complain(payload.error());
  test::DecoderOnBoard board(payload.value());
  if (!board.error().empty()) return complain(board.error());

  // The whole call, and the call with nothing to decode: set-up, the model and the coder's start.
  const test::Decoded whole = board.decode(board.header_results(), 0, false);
  if (whole.outcome != test::Outcome::success) return complain("decoding failed");
  test::VariableArea empty = board.header_results();
  empty.kernel_size = 0;
  const test::Decoded start = board.decode(empty, 0, false);

  // The deepest stack write, over a short stream decoded to its end.
  board::Board& b = board.loader().board();
  const uint32_t sp = board.loader().caller_sp();
  b.clear_records();
  const board::WatchId stack = b.watch_writes(board.loader().variable_area() + 32, sp);
  test::VariableArea prefix = board.header_results();
  prefix.kernel_size = std::min<uint32_t>(prefix.kernel_size, 64 * 1024);
  board.decode(prefix, 0, false);
  uint32_t lowest = sp;
  for (const board::MemoryAccess& a : b.memory_accesses()) lowest = std::min(lowest, a.address);
  b.unwatch(stack);

  const double size = static_cast<double>(kernel.size());
  std::printf("kernel: %s, %zu bytes, properties 0x%02lX, payload %zu bytes\n", name.c_str(),
              kernel.size(), properties, payload->size());
  std::printf("decoding call: %llu instructions, %.2f per output byte\n",
              static_cast<unsigned long long>(whole.instructions),
              static_cast<double>(whole.instructions) / size);
  std::printf("  of which set-up and model start: %llu instructions\n",
              static_cast<unsigned long long>(start.instructions));
  std::printf("  symbols alone: %.2f per output byte\n",
              static_cast<double>(whole.instructions - start.instructions) / size);
  std::printf("deepest stack use below the caller's sp: %u bytes\n", sp - lowest);
  return 0;
}
