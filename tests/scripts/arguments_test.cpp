// The scripts' arguments: each bad one refused, with its reason, before any package, build or
// download step; the kernel files a caller names reach the benchmark as absolute paths, however
// they were written.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/scripts/script_fixture.hpp"

namespace marlune::test {
namespace {

namespace fs = std::filesystem;

class ScriptArguments : public ScriptTest {
 protected:
  ScriptArguments() {
    stand_in_build(build);
    fs::create_directory(caller / "in sub");
    write_text(caller / "k.bin", "a kernel");
    write_text(caller / "in sub" / "k2.bin", "another kernel");
  }

  fs::path build = scratch.path() / "build folder";
  std::string benchmark_tool = (build / "tools/bench/marlune-benchmark").string();
};

TEST_F(ScriptArguments, BadOnesAreRefusedBeforeAnyStep) {
  const std::string missing = (caller / "missing.bin").string();
  const std::string benchmark_usage = "usage: scripts/benchmark [--kernel FILE]...";
  struct Case {
    const char* script;
    std::vector<std::string> arguments;
    int exit_status;
    std::string message;
    std::string usage;  // empty: a refused file, told without the usage
  };
  const Case cases[] = {
      {"benchmark", {"--frobnicate"}, 64, "benchmark: unknown argument --frobnicate", benchmark_usage},
      {"benchmark", {"--kernel"}, 64, "benchmark: --kernel needs a FILE", benchmark_usage},
      {"benchmark", {"--kernel="}, 64, "benchmark: --kernel needs a FILE", benchmark_usage},
      {"benchmark", {"--kernel=missing.bin"}, 1, "benchmark: " + missing + ": no such file", ""},
      {"benchmark", {"--kernel", "in sub"}, 1,
       "benchmark: " + (caller / "in sub").string() + ": is a folder, not a kernel file", ""},
      // All of them are checked first: good ones before a bad one let nothing through.
      {"benchmark", {"--kernel=k.bin", "--boots-only", "--frobnicate"}, 64,
       "benchmark: unknown argument --frobnicate", benchmark_usage},
      {"benchmark", {"--kernel=k.bin", "--kernel", "missing.bin"}, 1, "benchmark: " + missing + ": no such file", ""},
      {"benchmark", {"--synthetic-size"}, 64, "benchmark: --synthetic-size needs a number", benchmark_usage},
      {"benchmark", {"--synthetic-size", "4 M"}, 64, "benchmark: --synthetic-size needs a number, not '4 M'",
       benchmark_usage},
      {"benchmark", {"--synthetic-size", "-1"}, 64, "benchmark: --synthetic-size needs a number, not '-1'",
       benchmark_usage},
      {"benchmark", {"--synthetic-size", "0x"}, 64, "benchmark: --synthetic-size needs a number, not '0x'",
       benchmark_usage},
      // marlune-benchmark has no --synthetic-size=N.
      {"benchmark", {"--synthetic-size=4M"}, 64, "benchmark: unknown argument --synthetic-size=4M", benchmark_usage},
      {"boot-demo", {"k.bin", "k.bin"}, 64, "boot-demo: one KERNEL at most, not 2 arguments",
       "usage: scripts/boot-demo [KERNEL]"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.script) + " " + testing::PrintToString(c.arguments);
    const ScriptRun run = this->run(c.script, c.arguments, caller, build.string());
    EXPECT_EQ(run.exit_status, c.exit_status) << what << ": " << run.output;
    EXPECT_NE(run.output.find(c.message + "\n"), std::string::npos) << what << ": " << run.output;
    if (!c.usage.empty()) {
      EXPECT_NE(run.output.find(c.usage), std::string::npos) << what << ": " << run.output;
    }
    EXPECT_EQ(run.calls, std::vector<Call>{}) << what << ": nothing may be installed, built or fetched";
  }
}

TEST_F(ScriptArguments, BenchmarkHelpIsAnsweredWithoutAnyStep) {
  const ScriptRun run = this->run("benchmark", {"--help"}, caller, build.string());
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(run.output.rfind("usage: scripts/benchmark [--kernel FILE]...", 0), 0u) << run.output;
  EXPECT_EQ(run.calls, std::vector<Call>{});
}

TEST_F(ScriptArguments, BenchmarkKernelsReachTheBenchmarkAsAbsolutePaths) {
  const std::string k = (caller / "k.bin").string();
  const fs::path sub = caller / "in sub";
  struct Case {
    const char* what;
    fs::path from;
    std::vector<std::string> arguments;
    std::vector<std::string> benchmark_arguments;
  };
  const Case cases[] = {
      {"--kernel=FILE", caller, {"--kernel=k.bin"}, {"--kernel", k}},
      {"--kernel FILE", caller, {"--kernel", "k.bin"}, {"--kernel", k}},
      {"from another folder", sub, {"--kernel", "../k.bin"}, {"--kernel", (sub / "../k.bin").string()}},
      {"several, with the benchmark's options, in their order",
       sub,
       {"--boots-only", "--kernel=k2.bin", "--synthetic-size", "0x10K", "--kernel", k, "--no-synthetic"},
       {"--boots-only", "--kernel", (sub / "k2.bin").string(), "--synthetic-size", "0x10K", "--kernel", k,
        "--no-synthetic"}},
  };
  for (const Case& c : cases) {
    const ScriptRun run = this->run("benchmark", c.arguments, c.from, build.string());
    EXPECT_EQ(run.exit_status, 0) << c.what << ": " << run.output;
    EXPECT_EQ(calls_of(run, benchmark_tool), std::vector<std::vector<std::string>>{c.benchmark_arguments}) << c.what;
    for (const char* fetcher : {"apt-get", "dpkg", "dpkg-deb"})
      EXPECT_TRUE(calls_of(run, fetcher).empty()) << c.what << ": a kernel was given, none is fetched";
  }
}

}  // namespace
}  // namespace marlune::test
