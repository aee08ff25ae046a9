// The main sequence between boot_main's frame and the hand-off: banner, header, decoding, the
// kernel's write-back and the announcement.
#include <cstdint>

#include "console/console.h"
#include "loader/halt.h"
#include "loader/messages.h"
#include "loader/payload.h"
#include "start/link_map.h"
#include "start/link_symbols.h"
#include "start/mips_cpu.h"

namespace {

namespace msg = marlune::messages;

constexpr uint32_t kLineMask = ~uint32_t{CACHE_LINE_SIZE - 1};

// Writes every line of [start, start + size) back from the data cache and drops it from the
// instruction cache, lowest line first, through start-up's loop. Nothing for size 0. No sync or
// ehb follows: the jump to the kernel comes after the announcement's many uncached UART
// accesses. The kernel ends below the link address, so the line after the last never wraps to 0.
void write_back_kernel(uint32_t start, uint32_t size) {
  if (size == 0) return;
  const uint32_t end = ((start + size - 1) & kLineMask) + CACHE_LINE_SIZE;
  uint32_t line = start & kLineMask;
  asm volatile(".set push\n\t"
               ".set noreorder\n\t" MIPS_ASM_TEXT(CACHE_WRITE_BACK_LINES(%0, %1)) "\n\t"
               ".set pop"
               : "+r"(line)
               : "r"(end)
               : "memory");
}

}  // namespace

// Runs the main sequence; returns the kernel's entry address only when the kernel is ready to
// run, and halts otherwise. Called once, by boot_main.
extern "C" uint32_t main_sequence() {
  console_printf(msg::kBanner);
  console_printf(msg::kBannerAuthors);
  payload_read_header();
  console_printf(msg::kDecompressing);
  if (!payload_decode()) system_halt(msg::kFailed, msg::kDataError);
  console_printf(msg::kDone);

  // One read of the load address serves the write-back, the announcement and the jump.
  const uint32_t entry = kernel_load_addr;
  write_back_kernel(entry, kernel_size);
  console_printf(msg::kStartingKernel, entry);
  return entry;
}
