/*
 * Runs lzma_alone and xz as outside programs on the same kernel bytes, for comparison with the
 * image build. Both entry points only put together a display name and an argument list; run_tool
 * does the file handling, timing and error reporting. Failures come back in the run's error text,
 * not as exceptions or an exit.
 */
#include "bench/host_compressors.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "host/files.hpp"
#include "host/process.hpp"
#include "host/scratch_dir.hpp"

namespace marlune::bench {
namespace {

namespace fs = std::filesystem;

// Where the compressor writes: to the file named by OUT in its arguments, or to its stdout.
enum class Output { Named, Stdout };

// Writes the kernel to a scratch folder, runs `argv` with the words IN and OUT standing for the
// input and output files, and measures the command's time and its output's size.
CompressorRun run_tool(std::string name, std::vector<std::string> argv, Output output,
                       std::span<const uint8_t> kernel) {
  CompressorRun run;
  // Set before anything can fail, because the table prints the name even for a failed run.
  run.name = std::move(name);
  auto scratch = host::ScratchDir::create("marlune-benchmark");
  if (!scratch) {
    run.error = scratch.error();
    return run;
  }
  const std::string in = (scratch->path() / "kernel.bin").string();
  const std::string out = (scratch->path() / "kernel.lzma").string();
  if (auto written = host::write_file(in, kernel); !written) {
    run.error = written.error();
    return run;
  }
  for (std::string& arg : argv) {
    if (arg == "IN") arg = in;
    else if (arg == "OUT") arg = out;
  }
  host::RunOptions options;
  if (output == Output::Stdout) options.stdout_path = out;

  // The time includes starting the process and its own file access, but not writing the input
  // above.
  const auto start = std::chrono::steady_clock::now();
  auto ran = host::run_program(argv, options);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // With an error_code, file_size reports a missing output file here instead of throwing. The size
  // is that of the entire .lzma file, header included.
  std::error_code error;
  if (!ran) run.error = ran.error();
  else if (ran->exit_status != 0)
    run.error = argv[0] + " failed with exit status " + std::to_string(ran->exit_status) + ": " + ran->output;
  else if (const uintmax_t size = fs::file_size(out, error); error)
    run.error = out + ": " + error.message();
  else run.payload_size = size;
  return run;
}

// For lc 3, lp 0, pb 2 the callers' pieces give "-lc3 -lp0 -pb2" and "lc=3,lp=0,pb=2".
std::string properties_text(const char* lc, const char* lp, const char* pb, const image::LzmaProperties& p) {
  return lc + std::to_string(p.lc) + lp + std::to_string(p.lp) + pb + std::to_string(p.pb);
}

}  // namespace

CompressorRun run_lzma_alone(std::span<const uint8_t> kernel, const image::LzmaProperties& p) {
  return run_tool("lzma_alone e " + properties_text("-lc", " -lp", " -pb", p),
                  {"lzma_alone", "e", "-lc" + std::to_string(p.lc), "-lp" + std::to_string(p.lp),
                   "-pb" + std::to_string(p.pb), "IN", "OUT"},
                  Output::Named, kernel);
}

CompressorRun run_xz_extreme(std::span<const uint8_t> kernel, const image::LzmaProperties& p) {
  const std::string options = properties_text("lc=", ",lp=", ",pb=", p);
  // The preset comes first because xz resets all the LZMA options when it reads one, which would
  // undo lc, lp and pb set before it. The display name is a shortened form of the real arguments.
  return run_tool("xz --format=lzma -9e " + options,
                  {"xz", "--format=lzma", "--lzma1=preset=9e," + options, "-c", "IN"}, Output::Stdout, kernel);
}

}  // namespace marlune::bench
