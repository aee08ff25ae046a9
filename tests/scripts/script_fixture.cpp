#include "tests/scripts/script_fixture.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "host/process.hpp"

namespace marlune::test {
namespace {

namespace fs = std::filesystem;

// A word the shell takes literally.
std::string quoted(const std::string& text) {
  std::string out = "'";
  // Single quotes cannot hold a single quote, so each one closes the string, adds an escaped quote
  // and opens it again: a'b becomes 'a'\''b'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A script that logs NAME, its folder and its arguments, tab-separated, as one line, then does
// BEHAVIOUR.
void write_stand_in(const fs::path& path, const std::string& name, const fs::path& log,
                    const std::string& behaviour) {
  write_text(path, "#!/bin/sh\n{ printf '%s\\t%s' " + quoted(name) +
                       " \"$PWD\"; for a in \"$@\"; do printf '\\t%s' \"$a\"; done; echo; } >>" +
                       quoted(log.string()) + "\n" + behaviour + "\n");
  ASSERT_EQ(chmod(path.c_str(), 0755), 0) << path;
}

const std::map<std::string, std::string>& stand_in_behaviours() {
  static const std::map<std::string, std::string> stand_ins = {
      {"apt-get", "[ \"$1\" != download ] || : >cpp-12_12.2.0-14_mipsel.deb"},
      {"sudo", "exec \"$@\""},
      {"dpkg", "[ \"$1\" != --print-foreign-architectures ] || printf 'i386\\nmipsel\\n'"},
      {"dpkg-query", "printf 'install ok installed'"},
      {"dpkg-deb",
       "cc1=\"$3/usr/libexec/gcc-cross/mipsel-linux-gnu/12/cc1\"\n"
       "mkdir -p \"${cc1%/*}\" && truncate -s 16700100 \"$cc1\""},
      {"cmake", ":"},
      {"ctest", ":"},
  };
  return stand_ins;
}

}  // namespace

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

ScriptTest::ScriptTest() {
  // The path members have their values by now: they are initialized in declaration order, scratch
  // first, before this body runs.
  for (const fs::path& folder : {bin, tmp, caller}) fs::create_directory(folder);
  default_stand_ins();
}

void ScriptTest::default_stand_ins() const {
  for (const auto& [name, behaviour] : stand_in_behaviours()) stand_in(name, behaviour);
}

void ScriptTest::stand_in(const std::string& name, const std::string& behaviour) const {
  write_stand_in(bin / name, name, log, behaviour);
}

void ScriptTest::stand_in_build(const fs::path& folder) const {
  for (const char* tool : {"tools/image/marlune-mkimage", "tools/emulator/marlune-boot",
                           "tools/bench/marlune-benchmark"}) {
    const fs::path path = folder / tool;
    fs::create_directories(path.parent_path());
    // Logged under its full path, so calls_of needs that path to find the tool's calls.
    write_stand_in(path, path.string(), log, ":");
  }
}

ScriptRun ScriptTest::run(const std::string& script, const std::vector<std::string>& arguments,
                          const fs::path& from, const std::optional<std::string>& build_dir) const {
  // env -C: run_program starts a program in this process's own folder.
  std::vector<std::string> argv = {"/usr/bin/env", "-C", from.string(),
                                   (fs::path(MARLUNE_SCRIPTS_DIR) / script).string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  host::RunOptions options;
  options.environment = {"PATH=" + bin.string() + ":/usr/bin:/bin", "TMPDIR=" + tmp.string(),
                         "PWD=" + from.string()};
  // Without a value BUILD_DIR stays unset, which differs from setting it to an empty string.
  if (build_dir) options.environment->push_back("BUILD_DIR=" + *build_dir);
  fs::remove(log);
  Result<host::ProgramRun> ran = host::run_program(argv, options);
  // The returned exit_status is 0 here, so the recorded failure is what fails the test.
  if (!ran) {
    ADD_FAILURE() << ran.error();
    return {};
  }
  ScriptRun result{ran->exit_status, ran->output, {}};
  std::istringstream lines(read_text(log));
  for (std::string line; std::getline(lines, line);) {
    // Split at every tab, so that an empty last argument is kept.
    std::vector<std::string> fields(1);
    for (char c : line) {
      if (c == '\t') fields.emplace_back();
      else fields.back() += c;
    }
    if (fields.size() < 2) {
      ADD_FAILURE() << "a stand-in logged " << line;
      continue;
    }
    // Two fields, name and folder, are a call without arguments; the check above keeps begin() + 2
    // in range.
    result.calls.push_back({fields[0], fields[1], {fields.begin() + 2, fields.end()}});
  }
  return result;
}

void PrintTo(const Call& call, std::ostream* out) {
  *out << call.program << " in " << call.folder << ":";
  for (const std::string& argument : call.arguments) *out << " [" << argument << "]";
}

std::vector<std::vector<std::string>> calls_of(const ScriptRun& run, const std::string& program) {
  std::vector<std::vector<std::string>> calls;
  for (const Call& call : run.calls) {
    if (call.program == program) calls.push_back(call.arguments);
  }
  return calls;
}

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code missing;
  // With an error code the iterator of a missing folder equals the end, so the loop is skipped.
  // The order of the names is unspecified.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, missing))
    names.push_back(entry.path().filename().string());
  return names;
}

}  // namespace marlune::test
