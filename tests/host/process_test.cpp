// Running a program without a shell: its exit status, its output, its redirections, its
// environment, and the reason when it cannot be started.
#include "host/process.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host/scratch_dir.hpp"

namespace marlune::host {
namespace {

// Runs real commands through run_program and compares the exit status, the captured output or the
// error text with exact expected values. The fixture owns a scratch folder; write_text prepares
// input files and scripts there, and read_text fetches what a redirected program wrote. A result
// is tested for success with ASSERT before its exit_status or output is read, since a failed start
// carries an error instead.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is closed when the statement ends, so the text is on file before the next
// line starts a program that reads or executes it. Older content is truncated.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class RunProgramTest : public testing::Test {
 protected:
  // A space in the folder's name: no path may be split on the way to the program.
  ScratchDir scratch = ScratchDir::create("marlune process test").value();
  // GoogleTest builds a new fixture object for every test, so names such as "out put" in one test
  // can't collide with those of another.
  std::filesystem::path file(const char* name) const { return scratch.path() / name; }
};

TEST_F(RunProgramTest, ReportsTheExitStatusAndTheOutput) {
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    int exit_status;
    std::string output;
  };
  // Death by a signal is reported as 128 plus the signal number, as shells do: SIGTERM is 15, so
  // that case expects 143. `cat` ends at once just because its stdin is at end of file; an
  // inherited terminal would leave the test waiting.
  const Case cases[] = {
      {"success", {"true"}, 0, ""},
      {"failure", {"false"}, 1, ""},
      {"an exit status above 1", {"sh", "-c", "exit 65"}, 65, ""},
      {"ended by a signal", {"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, ""},
      {"stdout then stderr", {"sh", "-c", "echo out; echo err >&2; exit 2"}, 2, "out\nerr\n"},
      {"stdin is empty, never the terminal", {"cat"}, 0, ""},
      // Each argument arrives as one word, with its blanks, quotes and shell characters.
      {"arguments exactly as given",
       {"printf", "[%s]", "a b", "'single'", "\"double\"", "$HOME", "*", "", "back\\slash", "semi;colon"},
       0,
       "[a b]['single'][\"double\"][$HOME][*][][back\\slash][semi;colon]"},
  };
  for (const Case& c : cases) {
    auto run = run_program(c.argv);
    ASSERT_TRUE(run) << c.what << ": " << run.error();
    EXPECT_EQ(run->exit_status, c.exit_status) << c.what;
    EXPECT_EQ(run->output, c.output) << c.what;
  }
}

TEST_F(RunProgramTest, ReadsAllOfAnOutputLargerThanAPipeHolds) {
  // A pipe on Linux holds 64 KiB by default, so `head` blocks until its output is drained. Waiting
  // for the exit before reading would hang here. The bytes are zeros, so the output must also be
  // kept by length and not cut at the first NUL.
  auto run = run_program({"head", "-c", "1000000", "/dev/zero"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_status, 0);
  EXPECT_EQ(run->output, std::string(1000000, '\0'));
}

TEST_F(RunProgramTest, RedirectsStdinAndStdoutToFiles) {
  write_text(file("in put"), "line one\nline two\n");
  RunOptions options{file("in put").string(), file("out put").string()};
  // `cat` copies the stdin file to stdout while `echo` writes to stderr, so one run shows both
  // redirections and that the two streams no longer share a destination.
  auto run = run_program({"sh", "-c", "cat; echo to stderr >&2"}, options);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_status, 0);
  EXPECT_EQ(read_text(file("out put")), "line one\nline two\n");
  EXPECT_EQ(run->output, "to stderr\n") << "stderr is still captured";

  // The old text is longer than "new", so opening the file without truncating it would leave the
  // old tail behind the three new bytes.
  write_text(file("out put"), "an older and much longer content\n");
  run = run_program({"printf", "new"}, {"", file("out put").string()});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(read_text(file("out put")), "new") << "an older, longer content is cut";
}

TEST_F(RunProgramTest, StartsAProgramInAFolderWithABlankInItsName) {
  // The script prints a bar after each argument, which makes word boundaries visible: splitting
  // the last argument would give "one|two|words|".
  write_text(file("say args"), "#!/bin/sh\nprintf '%s|' \"$@\"\n");
  // A file created through a stream has no execute permission, and the kernel refuses to start it
  // without one.
  chmod(file("say args").c_str(), 0755);
  auto run = run_program({file("say args").string(), "one", "two words"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->output, "one|two words|");
}

TEST_F(RunProgramTest, GivesTheProgramTheEnvironmentAskedFor) {
  ASSERT_EQ(setenv("MARLUNE_PROCESS_TEST", "inherited", 1), 0);
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    // nullopt and an empty vector differ: the first passes on this process's environment, the
    // second starts the program with no variables at all.
    std::optional<std::vector<std::string>> environment;
    std::string output;
  };
  const Case cases[] = {
      {"this process's own", {"printenv", "MARLUNE_PROCESS_TEST"}, std::nullopt, "inherited\n"},
      {"exactly the entries given, nothing inherited",
       {"/usr/bin/env"}, std::vector<std::string>{"A=one", "B=two words", "C="}, "A=one\nB=two words\nC=\n"},
      {"an empty one", {"/usr/bin/env"}, std::vector<std::string>{}, ""},
      // The program is looked up before it runs, so the PATH it is given cannot hide it.
      {"looked up in this process's PATH", {"env"}, std::vector<std::string>{"PATH=/nonexistent"},
       "PATH=/nonexistent\n"},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.environment = c.environment;
    auto run = run_program(c.argv, options);
    ASSERT_TRUE(run) << c.what << ": " << run.error();
    EXPECT_EQ(run->exit_status, 0) << c.what << ": " << run->output;
    EXPECT_EQ(run->output, c.output) << c.what;
  }
  // The variable belongs to the whole test process, so it's removed before later tests run and
  // pass their environment on.
  unsetenv("MARLUNE_PROCESS_TEST");
}

TEST_F(RunProgramTest, NamesWhatCannotBeStartedOrOpened) {
  write_text(file("data"), "not a program\n");
  // With no execute bit set, the start is refused even for root, so the expected "Permission
  // denied" doesn't depend on who runs the test.
  chmod(file("data").c_str(), 0644);
  const std::string data = file("data").string();
  // This path is not created. Used as a folder in `missing + "/out"` it fails too, because opening
  // a file for writing can create the file but not its parent folder.
  const std::string missing = file("missing").string();
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    RunOptions options;
    std::string error;
  };
  const Case cases[] = {
      {"no such path", {"/nonexistent/ld", "-v"}, {}, "cannot run /nonexistent/ld: No such file or directory"},
      {"not in PATH", {"marlune-no-such-program"}, {}, "cannot run marlune-no-such-program: No such file or directory"},
      {"not executable", {data}, {}, "cannot run " + data + ": Permission denied"},
      {"no program", {}, {}, "cannot run an empty command"},
      {"missing stdin file", {"cat"}, {missing, ""}, missing + ": cannot open: No such file or directory"},
      {"stdout in a missing folder", {"true"}, {"", missing + "/out"},
       missing + "/out: cannot open: No such file or directory"},
      {"stdout is a folder", {"true"}, {"", scratch.path().string()},
       scratch.path().string() + ": cannot open: Is a directory"},
  };
  for (const Case& c : cases) {
    auto run = run_program(c.argv, c.options);
    // A program that can't be started must give an error, not a run with a status such as the 127
    // a shell would return.
    ASSERT_FALSE(run) << c.what << " ran, with exit status " << run->exit_status;
    EXPECT_EQ(run.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace marlune::host
