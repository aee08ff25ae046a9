#include "image/linker.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "start/mips_cpu.h"

extern char** environ;

namespace marlune::image {
namespace fs = std::filesystem;
namespace {

// A private scratch folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "marlune-link-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool write_file(const fs::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a tool with its output in `log`; returns an error text, empty when it succeeded.
std::string run(const std::vector<std::string>& argv, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return "cannot run " + argv[0];
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};

  // The tool's own words, without its name in front, say what failed.
  std::vector<uint8_t> text = read_file(log);
  std::string message(text.begin(), text.end());
  std::string cleaned;
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find('\n', start);
    if (end == std::string::npos) end = message.size();
    std::string line = message.substr(start, end - start);
    if (size_t colon = line.find(": "); colon != std::string::npos && line.rfind(argv[0], 0) == 0)
      line = line.substr(colon + 2);
    if (!line.empty()) cleaned += (cleaned.empty() ? "" : "; ") + line;
    start = end + 1;
  }
  return cleaned.empty() ? argv[0] + " failed" : cleaned;
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

LinkInputs LinkInputs::from_build() {
  return {MARLUNE_CROSS_LD, MARLUNE_CROSS_OBJCOPY, MARLUNE_LOADER_OBJECT, MARLUNE_LINK_SCRIPT};
}

LinkedImage link_image(std::span<const uint8_t> payload, const LinkInputs& inputs,
                       const LinkOptions& options) {
  LinkedImage result;
  ScratchDir scratch;
  if (scratch.path().empty()) return {{}, {}, "cannot create a scratch folder"};
  const fs::path dir = scratch.path();
  const fs::path log = dir / "tool.log";
  if (!write_file(dir / "payload.lzma", payload)) return {{}, {}, "cannot write the payload"};

  // The payload becomes one input section, .payload, which the link script places last.
  std::string error = run({inputs.objcopy, "-I", "binary", "-O", "elf32-tradlittlemips",
                           "--strip-all", "--rename-section", ".data=.payload,alloc,load,readonly,data,contents",
                           (dir / "payload.lzma").string(), (dir / "payload.o").string()},
                          log);
  std::vector<std::string> link = {inputs.ld, "-EL", "-nostdlib", "--orphan-handling=error",
                                   "--no-warn-rwx-segments", "--gc-sections", "-T", inputs.link_script,
                                   inputs.loader_object, (dir / "payload.o").string(),
                                   "-o", (dir / "loader.elf").string()};
  if (options.ram_size) {
    link.push_back("--defsym=ram_end=" + hex(KSEG0_BASE + options.ram_size));
    link.push_back("--defsym=prob_table_size=" + hex(options.prob_table_size));
  }
  if (error.empty()) error = run(link, log);
  if (error.empty())
    error = run({inputs.objcopy, "-O", "binary", "-j", ".text", (dir / "loader.elf").string(),
                 (dir / "loader.bin").string()},
                log);
  if (!error.empty()) return {{}, {}, error};
  result.linked_loader = read_file(dir / "loader.elf");
  result.raw_image = read_file(dir / "loader.bin");
  return result;
}

}  // namespace marlune::image
