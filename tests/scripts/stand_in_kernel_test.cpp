// The benchmark's stand-in kernel: fetched into BUILD_DIR/bench-cache only when no complete one
// is there, taken exactly 16,700,000 bytes long; a failed or stopped fetch names what failed and
// leaves no cache file and no temporary.
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/scripts/script_fixture.hpp"

namespace marlune::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTaken = 16'700'000;
const std::string kPackage = "cpp-12_12.2.0-14_mipsel.deb";  // as the apt-get stand-in names it
const std::vector<std::string> kFetch = {"dpkg --print-foreign-architectures", "apt-get download", "dpkg-deb -x"};

// The fetch's steps: each call of apt-get, dpkg and dpkg-deb, as the program and its first word.
std::vector<std::string> fetch_steps(const ScriptRun& run) {
  std::vector<std::string> steps;
  for (const Call& call : run.calls) {
    if (call.program == "apt-get" || call.program == "dpkg" || call.program == "dpkg-deb")
      steps.push_back(call.program + " " + (call.arguments.empty() ? "" : call.arguments[0]));
  }
  return steps;
}

class StandInKernel : public ScriptTest {
 protected:
  StandInKernel() { stand_in_build(build); }

  // A fresh start for one case: the stand-ins as they were, then CHANGES; the cache folder
  // holding nothing, or a cache file of CACHE_SIZE bytes.
  void prepare(const std::map<std::string, std::string>& changes, std::optional<std::size_t> cache_size) const {
    default_stand_ins();
    for (const auto& [name, behaviour] : changes) stand_in(name, behaviour);
    fs::remove_all(cache_folder);
    if (cache_size) {
      fs::create_directories(cache_folder);
      write_text(cache, "");
      fs::resize_file(cache, *cache_size);
    }
  }

  ScriptRun benchmark() const { return run("benchmark", {"--boots-only"}, caller, build.string()); }

  // A failed or stopped fetch: no cache file, no temporary, no benchmark.
  void expect_nothing_left(const ScriptRun& run, const std::string& what) const {
    EXPECT_EQ(entries(cache_folder), std::vector<std::string>{}) << what;
    EXPECT_EQ(entries(tmp), std::vector<std::string>{}) << what;
    EXPECT_TRUE(calls_of(run, benchmark_tool).empty()) << what;
  }

  fs::path build = scratch.path() / "build folder";
  fs::path cache_folder = build / "bench-cache";
  fs::path cache = cache_folder / "cc1-mipsel-16.7M.bin";
  std::string benchmark_tool = (build / "tools/bench/marlune-benchmark").string();
};

TEST_F(StandInKernel, IsFetchedUnlessACompleteOneIsCached) {
  const std::string lists_updated = (scratch.path() / "lists updated").string();
  struct Case {
    const char* what;
    std::optional<std::size_t> cache_size;
    std::map<std::string, std::string> changes;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"no cache", std::nullopt, {}, kFetch},
      {"an empty cache, as a failed fetch once left it", 0, {}, kFetch},
      {"a cache one byte short", kTaken - 1, {}, kFetch},
      {"a cache one byte long", kTaken + 1, {}, kFetch},
      {"a complete cache", kTaken, {}, {}},
      {"mipsel not yet an architecture",
       std::nullopt,
       {{"dpkg", ":"}},
       {"dpkg --print-foreign-architectures", "dpkg --add-architecture", "apt-get update", "apt-get download",
        "dpkg-deb -x"}},
      {"stale package lists: the first download fails",
       std::nullopt,
       {{"apt-get", "case $1 in\n"
                    "  update) : >\"" + lists_updated + "\" ;;\n"
                    "  download) [ -e \"" + lists_updated + "\" ] || exit 100; : >" + kPackage + " ;;\n"
                    "esac"}},
       {"dpkg --print-foreign-architectures", "apt-get download", "apt-get update", "apt-get download",
        "dpkg-deb -x"}},
  };
  for (const Case& c : cases) {
    prepare(c.changes, c.cache_size);
    fs::remove(lists_updated);
    const ScriptRun run = benchmark();
    EXPECT_EQ(run.exit_status, 0) << c.what << ": " << run.output;
    EXPECT_EQ(fetch_steps(run), c.steps) << c.what;
    EXPECT_EQ(calls_of(run, benchmark_tool),
              (std::vector<std::vector<std::string>>{{"--kernel", cache.string(), "--boots-only"}}))
        << c.what;
    EXPECT_EQ(fs::file_size(cache), kTaken) << c.what;
    EXPECT_EQ(entries(cache_folder), std::vector<std::string>{cache.filename().string()}) << c.what;
    EXPECT_EQ(entries(tmp), std::vector<std::string>{}) << c.what;
  }
}

TEST_F(StandInKernel, AFailedFetchNamesWhatFailedAndLeavesNothing) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> changes;
    std::string message;
    // An empty cache file, as a failed fetch once left it: no reason to stop fetching, and not
    // left behind either.
    bool over_an_empty_cache = false;
  };
  const Case cases[] = {
      {"the download fails",
       {{"apt-get", "[ \"$1\" != download ] || exit 100"}},
       "benchmark: cannot download cpp-12:mipsel (apt-get download failed)"},
      {"the download fails, over an empty cache",
       {{"apt-get", "[ \"$1\" != download ] || exit 100"}},
       "benchmark: cannot download cpp-12:mipsel (apt-get download failed)",
       true},
      {"the download leaves no package",
       {{"apt-get", ":"}},
       "benchmark: apt-get download cpp-12:mipsel left no package file"},
      {"the package lists cannot be updated",
       {{"dpkg", ":"}, {"apt-get", "[ \"$1\" != update ] || exit 100"}},
       "benchmark: cannot update the package lists (apt-get update failed)"},
      {"the extraction fails, over an empty cache",
       {{"dpkg-deb", "mkdir -p \"$3/usr/bin\" && : >\"$3/usr/bin/half\"; exit 2"}},
       "benchmark: cannot unpack " + kPackage + " (dpkg-deb -x failed)",
       true},
      {"the package holds no cc1",
       {{"dpkg-deb", "mkdir -p \"$3/usr/bin\" && : >\"$3/usr/bin/cpp\""}},
       "benchmark: " + kPackage + " holds no cc1"},
      {"cc1 is shorter than the bytes taken",
       {{"dpkg-deb", "mkdir -p \"$3/lib\" && truncate -s 16699999 \"$3/lib/cc1\""}},
       "benchmark: cc1 in " + kPackage + " has 16699999 bytes, fewer than the 16700000 taken"},
  };
  for (const Case& c : cases) {
    prepare(c.changes, c.over_an_empty_cache ? std::optional<std::size_t>{0} : std::nullopt);
    const ScriptRun run = benchmark();
    EXPECT_EQ(run.exit_status, 1) << c.what << ": " << run.output;
    EXPECT_NE(run.output.find(c.message + "\n"), std::string::npos) << c.what << ": " << run.output;
    expect_nothing_left(run, c.what);
  }
}

TEST_F(StandInKernel, AFetchStoppedByASignalLeavesNothing) {
  for (const auto& [signal, name] : std::map<int, std::string>{{SIGHUP, "HUP"}, {SIGINT, "INT"}, {SIGTERM, "TERM"}}) {
    // The signal comes while the package is being unpacked into the scratch folder, with the
    // cache's temporary file made; the script is dpkg-deb's parent.
    prepare({{"dpkg-deb", "mkdir -p \"$3/lib\" && truncate -s 16700100 \"$3/lib/cc1\"\n"
                          "kill -" + name + " $PPID"}},
            std::nullopt);
    const ScriptRun run = benchmark();
    EXPECT_EQ(run.exit_status, 128 + signal) << name << ": " << run.output;
    EXPECT_EQ(fetch_steps(run), kFetch) << name;
    expect_nothing_left(run, name);
  }
}

}  // namespace
}  // namespace marlune::test
