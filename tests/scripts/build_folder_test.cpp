// The build folder of every script: BUILD_DIR (setup: its first argument) found from the
// caller's folder when relative, build/ in the repository when not given, wherever the caller
// is; and the paths the scripts hand the build's tools.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/scripts/script_fixture.hpp"

namespace marlune::test {
namespace {

namespace fs = std::filesystem;

// What each call names: the folder cmake configures (with the configure's further arguments) or
// builds and ctest tests, as an absolute path; a build folder's tool with all its arguments.
std::vector<std::string> build_steps(const ScriptRun& run) {
  std::vector<std::string> steps;
  for (const Call& call : run.calls) {
    const std::vector<std::string>& a = call.arguments;
    if (call.program.starts_with("/")) {
      std::string step = call.program;
      for (const std::string& argument : a) step += " " + argument;
      steps.push_back(step);
      continue;
    }
    for (std::size_t i = 0; i + 1 < a.size(); ++i) {
      if ((call.program == "cmake" && (a[i] == "-B" || a[i] == "--build")) ||
          (call.program == "ctest" && a[i] == "--test-dir")) {
        std::string step = call.program + " " + a[i] + " " + (fs::path(call.folder) / a[i + 1]).string();
        if (a[i] == "-B")
          for (std::size_t j = i + 2; j < a.size(); ++j) step += " " + a[j];
        steps.push_back(step);
        break;
      }
    }
  }
  return steps;
}

class BuildFolder : public ScriptTest {};

TEST_F(BuildFolder, IsFoundFromTheCallersFolder) {
  const std::string relative = "rel build";
  const std::string d = (caller / relative).string();
  const std::string absolute = (scratch.path() / "abs build").string();
  const std::string repository = fs::path(MARLUNE_SOURCE_DIR).string();
  const std::string kernel = (caller / "k.bin").string();
  write_text(kernel, "a kernel");
  stand_in_build(d);
  const std::string configure = " -DCMAKE_BUILD_TYPE=RelWithDebInfo";
  const std::string mkimage_outputs = " " + d + "/out/image.elf --raw-image " + d +
                                      "/out/loader.bin --linked-loader " + d + "/out/loader-linked.elf";
  const std::string boot = d + "/tools/emulator/marlune-boot --run-kernel --a0 1 --a1 0x80F00000 --a2 0 " +
                           "--a3 0xFFFFFFFF " + d + "/out/image.elf";
  struct Case {
    const char* what;
    const char* script;
    std::vector<std::string> arguments;
    std::optional<std::string> build_dir;  // BUILD_DIR
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"setup, a relative BUILD_DIR", "setup", {relative, "-DX=1"}, std::nullopt,
       {"cmake -B " + d + configure + " -DX=1", "cmake --build " + d}},
      {"setup, an absolute BUILD_DIR", "setup", {absolute}, std::nullopt,
       {"cmake -B " + absolute + configure, "cmake --build " + absolute}},
      {"setup, no BUILD_DIR", "setup", {}, std::nullopt,
       {"cmake -B " + repository + "/build" + configure, "cmake --build " + repository + "/build"}},
      {"boot-demo, the demo kernel", "boot-demo", {}, relative,
       {"cmake -B " + d + configure, "cmake --build " + d,
        d + "/tools/image/marlune-mkimage " + d + "/demo/demo-kernel.bin" + mkimage_outputs, boot}},
      {"boot-demo, a relative KERNEL", "boot-demo", {"k.bin"}, relative,
       {"cmake -B " + d + configure, "cmake --build " + d,
        d + "/tools/image/marlune-mkimage " + kernel + mkimage_outputs, boot}},
      {"benchmark", "benchmark", {"--kernel=k.bin"}, relative,
       {"cmake -B " + d + configure, "cmake --build " + d, d + "/tools/bench/marlune-benchmark --kernel " + kernel}},
      // The sanitizer build's folder is named from BUILD_DIR without its trailing slash.
      {"run-tests", "run-tests", {}, relative + "/",
       {"cmake -B " + d + configure, "cmake --build " + d, "ctest --test-dir " + d,
        "cmake -B " + d + "-sanitize" + configure + " -DMARLUNE_SANITIZE=ON", "cmake --build " + d + "-sanitize",
        "ctest --test-dir " + d + "-sanitize"}},
  };
  for (const Case& c : cases) {
    const ScriptRun run = this->run(c.script, c.arguments, caller, c.build_dir);
    EXPECT_EQ(run.exit_status, 0) << c.what << ": " << run.output;
    EXPECT_EQ(build_steps(run), c.steps) << c.what;
  }
}

}  // namespace
}  // namespace marlune::test
