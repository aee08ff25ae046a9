#include "image/linker.hpp"

#include <filesystem>

#include "host/files.hpp"
#include "host/hex.hpp"
#include "host/process.hpp"
#include "host/scratch_dir.hpp"
#include "start/link_map.h"
#include "start/mips_cpu.h"

namespace marlune::image {
namespace fs = std::filesystem;
namespace {

// The link's outputs are the loader and one payload; anything this large is not one of them.
constexpr uint64_t kMaxLinkOutput = uint64_t{1} << 30;

// Runs one tool of the link. A failure is told as "PROGRAM: " and the tool's own words, each
// line without the tool's name that binutils put in front of it ("ld: " and, before a link
// script's name and line, "ld:").
std::string run_tool(const std::vector<std::string>& argv) {
  auto run = host::run_program(argv);
  if (!run) return run.error();
  if (run->exit_status == 0) return {};
  const std::string& program = argv[0];
  const std::string& output = run->output;
  std::string words;
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (line.rfind(program + ":", 0) == 0) {
      line.erase(0, program.size() + 1);
      if (line.starts_with(' ')) line.erase(0, 1);
    }
    if (!line.empty()) words += (words.empty() ? "" : "; ") + line;
    start = end + 1;
  }
  if (words.empty()) words = "failed with exit status " + std::to_string(run->exit_status);
  return program + ": " + words;
}

}  // namespace

LinkInputs LinkInputs::from_build() {
  return {MARLUNE_CROSS_LD, MARLUNE_CROSS_OBJCOPY, MARLUNE_LOADER_OBJECT, MARLUNE_LINK_SCRIPT};
}

LinkedImage link_image(std::span<const uint8_t> payload, const LinkInputs& inputs,
                       const LinkOptions& options) {
  auto scratch = host::ScratchDir::create("marlune-link");
  if (!scratch) return {{}, {}, scratch.error()};
  const fs::path& dir = scratch->path();
  const std::string payload_path = (dir / "payload.lzma").string();
  const std::string payload_object = (dir / "payload.o").string();
  const std::string loader_elf = (dir / "loader.elf").string();
  const std::string loader_bin = (dir / "loader.bin").string();
  if (auto written = host::write_file(payload_path, payload); !written) return {{}, {}, written.error()};

  // The payload becomes one input section, .payload, which the link script places last.
  std::string error = run_tool({inputs.objcopy, "-I", "binary", "-O", "elf32-tradlittlemips", "--strip-all",
                                "--rename-section", ".data=.payload,alloc,load,readonly,data,contents",
                                payload_path, payload_object});
  std::vector<std::string> link = {inputs.ld, "-EL", "-nostdlib", "--orphan-handling=error",
                                   "--no-warn-rwx-segments", "--gc-sections", "-T", inputs.link_script,
                                   inputs.loader_object, payload_object, "-o", loader_elf};
  if (options.ram_size) {
    link.push_back("--defsym=ram_end=" + host::hex32(KSEG0_BASE + options.ram_size));
    link.push_back("--defsym=prob_table_size=" + host::hex32(options.prob_table_size));
  }
  if (error.empty()) error = run_tool(link);
  if (error.empty()) error = run_tool({inputs.objcopy, "-O", "binary", "-j", ".text", loader_elf, loader_bin});
  if (!error.empty()) return {{}, {}, error};

  auto linked_loader = host::read_file(loader_elf, kMaxLinkOutput);
  if (!linked_loader) return {{}, {}, linked_loader.error()};
  auto raw_image = host::read_file(loader_bin, kMaxLinkOutput);
  if (!raw_image) return {{}, {}, raw_image.error()};
  return {std::move(linked_loader).value(), std::move(raw_image).value(), {}};
}

}  // namespace marlune::image
