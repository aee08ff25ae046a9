// Runs the repository's scripts as programs, never through a shell, with stand-ins first on
// PATH for every program they call that installs, fetches or builds. Each stand-in logs its
// call, so that a test sees what a script did; none of them installs, fetches or builds.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/scratch_dir.hpp"

namespace marlune::test {

// One call of a stand-in.
struct Call {
  std::string program;  // the stand-in's name; a build folder's tool: its path
  std::string folder;   // the folder it ran in
  std::vector<std::string> arguments;
  bool operator==(const Call&) const = default;
};
void PrintTo(const Call& call, std::ostream* out);

struct ScriptRun {
  int exit_status = 0;
  std::string output;  // stdout and stderr
  std::vector<Call> calls;
};

class ScriptTest : public testing::Test {
 protected:
  ScriptTest();

  // Replaces what stand-in NAME does once it has logged its call: shell commands, run with the
  // call's arguments.
  void stand_in(const std::string& name, const std::string& behaviour) const;

  // Puts back every stand-in's first behaviour: apt-get download leaves a cpp-12 package in its
  // folder, dpkg-deb -x unpacks a cc1 longer than the benchmark takes, dpkg knows the mipsel
  // architecture, dpkg-query finds every package installed, sudo runs its command, cmake and
  // ctest do nothing.
  void default_stand_ins() const;

  // A build folder whose tools (marlune-mkimage, marlune-boot, marlune-benchmark) are stand-ins.
  void stand_in_build(const std::filesystem::path& folder) const;

  // Runs scripts/SCRIPT from folder FROM, with BUILD_DIR set when given. The environment holds
  // only PATH (the stand-ins first), TMPDIR (tmp, below), PWD and BUILD_DIR.
  ScriptRun run(const std::string& script, const std::vector<std::string>& arguments,
                const std::filesystem::path& from, const std::optional<std::string>& build_dir) const;

  // A blank in every path: no script may split one.
  host::ScratchDir scratch = host::ScratchDir::create("marlune scripts test").value();
  std::filesystem::path bin = scratch.path() / "stand ins";
  std::filesystem::path log = scratch.path() / "calls.log";
  std::filesystem::path tmp = scratch.path() / "tmp";
  std::filesystem::path caller = scratch.path() / "caller folder";
};

// The arguments of each call of one stand-in.
std::vector<std::vector<std::string>> calls_of(const ScriptRun& run, const std::string& program);

// The entries of a folder; none when it is missing.
std::vector<std::string> entries(const std::filesystem::path& folder);

void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace marlune::test
