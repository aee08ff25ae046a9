// marlune-benchmark: builds an image for each reference kernel, boots it on the emulated board
// and prints one table: the instructions of each boot phase, the image's areas, and the image
// build's time and payload size beside the common LZMA compressors.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/boot_phases.hpp"
#include "bench/host_compressors.hpp"
#include "bench/reference_kernels.hpp"
#include "host/files.hpp"
#include "host/numbers.hpp"
#include "image/builder.hpp"
#include "start/link_map.h"
#include "start/mips_cpu.h"

namespace {

using namespace marlune;

constexpr const char* kUsage =
    "usage: marlune-benchmark [--kernel FILE] [--synthetic-size N] [--no-synthetic] [--boots-only]\n"
    "Boots an image for each reference kernel on the emulated board and prints one table.\n"
    "\n"
    "  --kernel FILE        a real kernel (raw binary, linked for " MIPS_ASM_TEXT(KERNEL_LOAD_ADDRESS) "); may be repeated\n"
    "  --synthetic-size N   bytes of each made-up kernel: zeros, random, text (default 4M)\n"
    "  --no-synthetic       boot the real kernels only\n"
    "  --boots-only         skip the host comparison with lzma_alone and xz\n"
    "Numbers are decimal or 0x-prefixed hexadecimal, optionally followed by K (times 1024) or M\n"
    "(times 1024 * 1024).\n";

// All that one table column shows. The constructor takes the name and kernel; main fills in the
// rest, and the two compressor runs stay at their defaults under --boots-only.
struct Column {
  Column(std::string name, std::vector<uint8_t> kernel) : name(std::move(name)), kernel(std::move(kernel)) {}
  std::string name;
  std::vector<uint8_t> kernel;
  image::BuiltImage image;
  double build_seconds = 0;
  bench::BootCounts boot;
  bench::CompressorRun lzma_alone;
  bench::CompressorRun xz;
};

// Exits with 64, which keeps a bad command line apart from the 1 used for failed reads, builds and
// boots.
[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "marlune-benchmark: %s\n%s", message.c_str(), kUsage);
  std::exit(64);
}

// Ends the program on a read error, so the caller gets a kernel or does not return.
// KERNEL_SIZE_LIMIT is passed as the largest size to accept.
std::vector<uint8_t> read_kernel(const std::string& path) {
  Result<std::vector<uint8_t>> kernel = host::read_file(path, KERNEL_SIZE_LIMIT);
  if (!kernel) {
    std::fprintf(stderr, "marlune-benchmark: %s\n", kernel.error().c_str());
    std::exit(1);
  }
  return std::move(kernel).value();
}

// One row: a label, then one cell per column.
template <typename Cell>
void row(const char* label, const std::vector<Column>& columns, Cell cell) {
  // The label takes 34 characters and a cell 17 with its leading space. Longer text is not cut; it
  // pushes the rest of the row to the right.
  std::printf("%-34s", label);
  for (const Column& c : columns) std::printf(" %16s", cell(c).c_str());
  std::printf("\n");
}

// Groups digits in threes: 4194304 gets a comma at index 4, then at index 1, and becomes
// 4,194,304.
std::string number(uint64_t value) {
  std::string digits = std::to_string(value);
  // Working from the right keeps the remaining insertion points valid, since a comma shifts only
  // the digits after it. The index is signed so that numbers under four digits start at zero or
  // below and skip the loop.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

// Parses the options, loads the kernels as columns, then builds, compares and boots them one after
// another before printing anything on stdout. Progress and errors go to stderr, so the table can
// be redirected alone.
int main(int argc, char** argv) {
  std::vector<std::string> kernel_files;
  std::size_t synthetic_size = 4u << 20;
  bool synthetic = true;
  bool host_comparison = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The bound on i keeps argv[++i] inside the array; an option given last without its value
    // falls through to the unknown-argument error.
    if (arg == "--kernel" && i + 1 < argc) kernel_files.push_back(argv[++i]);
    else if (arg == "--synthetic-size" && i + 1 < argc) {
      // Zero is refused separately, because parse_number is given only an upper limit.
      const std::optional<uint64_t> size = host::parse_number(argv[++i], KERNEL_SIZE_LIMIT);
      if (!size || *size == 0)
        usage_error("--synthetic-size needs a number from 1 to " + std::to_string(KERNEL_SIZE_LIMIT));
      synthetic_size = *size;
    }
    else if (arg == "--no-synthetic") synthetic = false;
    else if (arg == "--boots-only") host_comparison = false;
    else if (arg == "--help") return std::printf("%s", kUsage), 0;
    else usage_error("unknown argument " + arg);
  }

  std::vector<Column> columns;
  for (const std::string& path : kernel_files)
    columns.emplace_back(std::filesystem::path(path).filename().string(), read_kernel(path));
  if (synthetic) {
    columns.emplace_back("zeros", bench::zeros_kernel(synthetic_size));
    columns.emplace_back("random", bench::random_kernel(synthetic_size));
    columns.emplace_back("text", bench::text_kernel(synthetic_size));
  }
  // Reached with --no-synthetic and no --kernel. The host rows below read columns[0], so they
  // depend on this check.
  if (columns.empty()) usage_error("nothing to boot");

  // One set of options serves all columns, which is why the heading can state lc, lp and pb once
  // for the entire table.
  const image::BuildOptions options;
  bool all_good = true;
  for (Column& c : columns) {
    std::fprintf(stderr, "marlune-benchmark: %s: building the image\n", c.name.c_str());
    // The clock is steady, so changes to the system time do not distort the result, and it covers
    // build_image alone.
    const auto start = std::chrono::steady_clock::now();
    Result<image::BuiltImage> built = image::build_image(c.kernel, options);
    c.build_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A failed build ends the run at once without a table, whereas a failed boot further down is
    // noted and the next column goes on.
    if (!built) {
      std::fprintf(stderr, "marlune-benchmark: %s: %s\n", c.name.c_str(), built.error().c_str());
      return 1;
    }
    c.image = std::move(built).value();
    if (host_comparison) {
      std::fprintf(stderr, "marlune-benchmark: %s: running lzma_alone and xz\n", c.name.c_str());
      // Both tools get the image encoder's own lc, lp and pb, so the payload sizes differ by
      // compressor and not by these settings.
      c.lzma_alone = bench::run_lzma_alone(c.kernel, options.encoder.properties);
      c.xz = bench::run_xz_extreme(c.kernel, options.encoder.properties);
    }
    std::fprintf(stderr, "marlune-benchmark: %s: booting\n", c.name.c_str());
    c.boot = bench::count_boot(c.image, c.kernel);
    if (!c.boot.error.empty()) {
      std::fprintf(stderr, "marlune-benchmark: %s: %s\n", c.name.c_str(), c.boot.error.c_str());
      // The column stays in the table. Its counts are zero if the boot broke off early, or
      // complete if only the console text or the decoded bytes were wrong.
      all_good = false;
    }
  }

  const image::LzmaProperties& p = options.encoder.properties;
  std::printf("Marlune boot benchmark: loader built with %s, LZMA decoder with %s\n",
              MARLUNE_BENCH_OPT_FLAGS, MARLUNE_BENCH_DECODER_OPT_FLAGS);
  std::printf("Payloads: lc %u, lp %u, pb %u. Instructions executed on the emulated MIPS32r2 core, the\n"
              "same on every run; the emulator models no caches and no pipeline, and the UART is\n"
              "ready after a fixed number of status reads.\n\n",
              p.lc, p.lp, p.pb);
  // An empty label turns this row into the heading that names the columns.
  row("", columns, [](const Column& c) { return c.name; });
  row("kernel bytes", columns, [](const Column& c) { return number(c.kernel.size()); });
  std::printf("instructions\n");
  // Depends on the Phase values running from 0 to kPhaseCount - 1 in the order the rows should
  // appear.
  for (unsigned phase = 0; phase < bench::kPhaseCount; ++phase) {
    const std::string label = "  " + std::string(bench::phase_name(static_cast<bench::Phase>(phase)));
    row(label.c_str(), columns, [phase](const Column& c) { return number(c.boot.phases[phase]); });
  }
  row("  total", columns, [](const Column& c) { return number(c.boot.total); });
  // An empty kernel file would mean dividing by zero, so it shows a dash. As an example,
  // 50,000,000 instructions for 4,194,304 bytes print as 11.92.
  auto per_byte = [](const Column& c, uint64_t count) {
    return c.kernel.empty() ? std::string("-") : fixed(double(count) / double(c.kernel.size()), 2);
  };
  row("  total per output byte", columns, [&](const Column& c) { return per_byte(c, c.boot.total); });
  row("  decoding per output byte", columns,
      [&](const Column& c) { return per_byte(c, c.boot.phases[bench::decoding]); });
  // The subtraction cannot wrap: count_boot sets the total and the phases together, and decoding
  // is one part of that total.
  row("  the rest per output byte", columns,
      [&](const Column& c) { return per_byte(c, c.boot.total - c.boot.phases[bench::decoding]); });
  std::printf("image bytes\n");
  row("  code area", columns, [](const Column& c) { return number(c.boot.code_area); });
  row("  texts area", columns, [](const Column& c) { return number(c.boot.texts_area); });
  row("  code and texts", columns, [](const Column& c) { return number(c.boot.code_area + c.boot.texts_area); });
  row("  payload", columns, [](const Column& c) { return number(c.image.payload.size()); });
  std::printf("host\n");
  row("  image build, seconds", columns, [](const Column& c) { return fixed(c.build_seconds, 2); });
  if (host_comparison) {
    // A tool that failed shows "failed" here but does not change the exit status, which depends on
    // the boots.
    auto size = [](const bench::CompressorRun& r) { return r.error.empty() ? number(r.payload_size) : "failed"; };
    // "lzma_alone e " is 13 characters long, so substr leaves just the property switches. The
    // prefix must stay in step with the name given in run_lzma_alone. Any column would do, since
    // the settings are shared.
    const std::string lzma_alone = "lzma_alone e " + columns[0].lzma_alone.name.substr(13);
    const std::string xz = columns[0].xz.name;
    std::printf("  %s\n", lzma_alone.c_str());
    row("    seconds", columns, [](const Column& c) { return fixed(c.lzma_alone.seconds, 2); });
    row("    payload bytes", columns, [&](const Column& c) { return size(c.lzma_alone); });
    std::printf("  %s\n", xz.c_str());
    row("    seconds", columns, [](const Column& c) { return fixed(c.xz.seconds, 2); });
    row("    payload bytes", columns, [&](const Column& c) { return size(c.xz); });
  }
  return all_good ? 0 : 1;
}
