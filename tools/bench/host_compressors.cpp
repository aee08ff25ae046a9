#include "bench/host_compressors.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace marlune::bench {
namespace {

namespace fs = std::filesystem;

// Writes the kernel to a scratch folder, runs `command` with IN and OUT standing for the input
// and output files, and measures the command's time and its output's size.
CompressorRun run_tool(std::string name, const std::string& command, std::span<const uint8_t> kernel) {
  CompressorRun run;
  run.name = std::move(name);
  const fs::path dir = fs::temp_directory_path() / ("marlune-benchmark-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path in = dir / "kernel.bin";
  const fs::path out = dir / "kernel.lzma";
  {
    std::ofstream file(in, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(kernel.data()), static_cast<std::streamsize>(kernel.size()));
  }
  std::string line = command;
  for (const auto& [key, path] : {std::pair{std::string("IN"), in}, std::pair{std::string("OUT"), out}})
    line.replace(line.find(key), key.size(), "'" + path.string() + "'");
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(("(" + line + ") >/dev/null 2>&1").c_str());
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::error_code error;
  if (status != 0 || !fs::exists(out, error)) run.error = "`" + line + "` failed";
  else run.payload_size = fs::file_size(out, error);
  fs::remove_all(dir, error);
  return run;
}

std::string properties_text(const char* lc, const char* lp, const char* pb, const image::LzmaProperties& p) {
  return lc + std::to_string(p.lc) + lp + std::to_string(p.lp) + pb + std::to_string(p.pb);
}

}  // namespace

CompressorRun run_lzma_alone(std::span<const uint8_t> kernel, const image::LzmaProperties& p) {
  const std::string options = properties_text("-lc", " -lp", " -pb", p);
  return run_tool("lzma_alone e " + options, "lzma_alone e " + options + " IN OUT", kernel);
}

CompressorRun run_xz_extreme(std::span<const uint8_t> kernel, const image::LzmaProperties& p) {
  const std::string options = properties_text("lc=", ",lp=", ",pb=", p);
  return run_tool("xz --format=lzma -9e " + options,
                  "xz --format=lzma --lzma1=preset=9e," + options + " -c IN >OUT", kernel);
}

}  // namespace marlune::bench
