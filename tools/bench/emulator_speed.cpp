// Prints the board's emulation speed in instructions per second, for planning test suites and
// benchmarks: a tight loop with nothing but the board's own block hook, a copy loop like the
// start-up's, and the same copy loop while a memory watch elsewhere is installed.
//   emulator-speed [MILLIONS_OF_INSTRUCTIONS]   (default 100 per loop)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "emulator/board.hpp"

namespace {

using marlune::board::Board;
using marlune::board::StopReason;
namespace reg = marlune::board::reg;

std::vector<std::uint8_t> bytes_of(const std::vector<std::uint32_t>& words) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t w : words) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return bytes;
}

struct Loop {
  const char* name;
  std::vector<std::uint32_t> words;  // at 0x80001000; a0 = turns; ends in "b ."
  std::uint32_t instructions_per_turn;
  bool watch_elsewhere;
};

void measure(const Loop& loop, std::uint64_t instructions) {
  auto created = Board::create();
  if (!created) {
    std::fprintf(stderr, "board_speed: %s\n", created.error().c_str());
    std::exit(1);
  }
  Board& board = **created;
  if (auto r = board.load_raw(bytes_of(loop.words), 0x80001000); !r) {
    std::fprintf(stderr, "board_speed: %s\n", r.error().c_str());
    std::exit(1);
  }
  if (loop.watch_elsewhere) {
    board.watch_writes(0x83000000, 0x83001000, marlune::board::WatchMode::count);
  }
  const auto turns = static_cast<std::uint32_t>(instructions / loop.instructions_per_turn);
  board.set_gpr(reg::a0, turns);
  board.set_gpr(reg::a1, 0x80100000);  // copy source
  board.set_gpr(reg::a2, 0x80900000);  // copy destination

  const auto start = std::chrono::steady_clock::now();
  const auto stop = board.run(instructions * 2);
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  if (stop.reason != StopReason::halted) {
    std::fprintf(stderr, "board_speed: %s did not end in its halt (%s)\n", loop.name,
                 stop.cause.c_str());
    std::exit(1);
  }
  std::printf("%-34s %12llu instructions %8.3f s %8.1f million instructions/s\n", loop.name,
              static_cast<unsigned long long>(stop.instructions), seconds.count(),
              static_cast<double>(stop.instructions) / seconds.count() / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t millions = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
  const std::uint64_t instructions = (millions == 0 ? 100 : millions) * 1'000'000;

  const std::vector<std::uint32_t> tight = {
      0x25080001,  // 1: addiu t0, t0, 1
      0x1504FFFE,  //    bne   t0, a0, 1b
      0x00000000,  //     nop
      0x1000FFFF,  //    b     .
      0x00000000,  //     nop
  };
  // A word copy with a 1 MiB window, as the start-up's copy of the image.
  const std::vector<std::uint32_t> copy = {
      0x8CAB0000,  // 1: lw    t3, 0(a1)
      0xACCB0000,  //    sw    t3, 0(a2)
      0x24A50004,  //    addiu a1, a1, 4
      0x24C60004,  //    addiu a2, a2, 4
      0x30A5FFFC,  //    andi  a1, a1, 0xFFFC   (keeps the window inside 64 KiB)
      0x30C6FFFC,  //    andi  a2, a2, 0xFFFC
      0x3C078010,  //    lui   a3, 0x8010
      0x00A72825,  //    or    a1, a1, a3
      0x3C078090,  //    lui   a3, 0x8090
      0x00C73025,  //    or    a2, a2, a3
      0x2484FFFF,  //    addiu a0, a0, -1
      0x1480FFF4,  //    bnez  a0, 1b
      0x00000000,  //     nop
      0x1000FFFF,  //    b     .
      0x00000000,  //     nop
  };
  measure(Loop{"tight loop (3 instructions a turn)", tight, 3, false}, instructions);
  measure(Loop{"copy loop (13 instructions a turn)", copy, 13, false}, instructions);
  measure(Loop{"copy loop, memory watch elsewhere", copy, 13, true}, instructions);
  return 0;
}
