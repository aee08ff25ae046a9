// A process ended by any fatal signal (SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, a real-time
// one...) leaves none of its guarded files and folders behind. Each case runs in a child
// process, which the test stops with a signal.
#include "host/remove_on_signal.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/scratch_dir.hpp"

namespace marlune::host {
namespace {

namespace fs = std::filesystem;

// What the child keeps alive until the signal comes.
struct Guards {
  // These objects stay in scope while the child sits in its pause loop, and a fatal signal runs no
  // destructors. What disappears was therefore removed in response to the signal, not by ordinary
  // cleanup.
  std::vector<RemoveOnSignal> guards;
  std::optional<ScratchDir> scratch;
};

// The tree has files on two levels, a name with a blank and an empty folder, so removing it takes
// a recursive walk: deleting the top files and then the folder itself would fail on "inner".
void make_folder_with_files(const fs::path& folder) {
  fs::create_directory(folder);
  std::ofstream(folder / "payload.lzma") << "bytes";
  std::ofstream(folder / "tool.log") << "bytes";
  fs::create_directory(folder / "inner");
  std::ofstream(folder / "inner" / "deeper file") << "bytes";
  fs::create_directory(folder / "inner" / "empty");
}

// A case is built in the parent and reaches the child through fork, as a copy. What set_up does to
// the environment or to `keep` is thus not seen by the parent; just its changes on disk are.
struct Case {
  const char* what;
  int signal_number;
  // Runs in the child; `folder` is the test's own scratch folder.
  std::function<void(const fs::path& folder, Guards& keep)> set_up;
  std::vector<std::string> left;  // the folder's entries once the child has ended, sorted
};

// Directory iteration has no specified order, hence the sort before comparing. Just the top level
// is listed, so a half-removed tree shows up as its top folder's name.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Starts a child that sets the case up, says so through a pipe and waits; sends it the case's
// signal; returns how the child ended, as a wait status.
int run_child_until_signal(const Case& c, const fs::path& folder) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT would dump one
    Guards keep;
    c.set_up(folder, keep);
    // _exit skips destructors and exit handlers, so the child can't run the cleanup of objects it
    // copied from the parent, such as the parent's scratch folder.
    if (write(ready[1], "r", 1) != 1) _exit(2);
    // pause() returns after a handled signal, so the loop keeps the child from falling through
    // into the parent's half of this function.
    for (;;) pause();
  }
  // The parent must drop its copy of the write end: with it open, the read below would block
  // forever if the child ended without sending its byte.
  close(ready[1]);
  char byte = 0;
  // The read blocks until set_up is complete, so the signal can't arrive before the guards exist.
  // It returns 0 when the child died early, and then no signal is sent.
  const bool child_ready = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (child_ready) kill(child, c.signal_number);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // With WNOHANG, waitpid returns 0 while the child still runs. Polling against a deadline turns a
  // child that survives its signal into a failure after ten seconds instead of a hung test.
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      // This blocking call reaps the killed child. The status now names SIGKILL, so the caller's
      // comparison with the case's signal fails as well.
      waitpid(child, &status, 0);
      ADD_FAILURE() << c.what << ": the child outlived its signal";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return status;
}

TEST(RemoveOnSignal, AStoppedProcessLeavesNothingBehind) {
  const auto guard = [](const fs::path& path, Guards& keep) { keep.guards.emplace_back(path.string()); };
  const auto folder_with_files = [&](const fs::path& folder, Guards& keep) {
    make_folder_with_files(folder / "link scratch");
    guard(folder / "link scratch", keep);
  };
  // The default action of the signals listed here is to end the process, some with a core dump. An
  // empty last entry means that nothing may remain in the case's folder.
  const Case cases[] = {
      {"a folder with files and folders, SIGHUP", SIGHUP, folder_with_files, {}},
      {"a folder with files and folders, SIGQUIT", SIGQUIT, folder_with_files, {}},
      {"a folder with files and folders, SIGPIPE", SIGPIPE, folder_with_files, {}},
      {"a folder with files and folders, SIGUSR2", SIGUSR2, folder_with_files, {}},
      {"a folder with files and folders, SIGXCPU", SIGXCPU, folder_with_files, {}},
      {"a folder with files and folders, a real-time signal", SIGRTMAX, folder_with_files, {}},
      {"a folder with files and folders, SIGTERM", SIGTERM,
       [&](const fs::path& folder, Guards& keep) {
         make_folder_with_files(folder / "link scratch");
         guard(folder / "link scratch", keep);
       },
       {}},
      {"a folder with files and folders, SIGINT", SIGINT,
       [&](const fs::path& folder, Guards& keep) {
         make_folder_with_files(folder / "link scratch");
         guard(folder / "link scratch", keep);
       },
       {}},
      {"temporary output files", SIGTERM,
       [&](const fs::path& folder, Guards& keep) {
         // Two guards live at once, so both paths have to go, not just the one registered last.
         for (const char* name : {"image.elf.tmp", "loader.bin.tmp"}) {
           std::ofstream(folder / name) << "half written";
           guard(folder / name, keep);
         }
       },
       {}},
      {"a scratch folder under TMPDIR", SIGTERM,
       [&](const fs::path& folder, Guards& keep) {
         // TMPDIR points into the case's folder, so a scratch folder left behind would appear in
         // entries(). No RemoveOnSignal is made here: ScratchDir itself has to arrange the
         // removal.
         setenv("TMPDIR", folder.c_str(), 1);
         keep.scratch.emplace(ScratchDir::create("marlune-signal-test").value());
         make_folder_with_files(keep.scratch->path() / "work");
       },
       {}},
      {"a guard moved to a new owner still guards", SIGTERM,
       [&](const fs::path& folder, Guards& keep) {
         std::ofstream(folder / "moved") << "bytes";
         // `first` is destroyed when this lambda returns, before the signal comes. Its destructor
         // must not end the guard that was moved into `keep`.
         RemoveOnSignal first((folder / "moved").string());
         keep.guards.push_back(std::move(first));
       },
       {}},
      {"an ended guard leaves its path to its owner", SIGTERM,
       [&](const fs::path& folder, Guards& keep) {
         std::ofstream(folder / "kept") << "bytes";
         { RemoveOnSignal ended((folder / "kept").string()); }
         // The second file shows that removal did take place, so "kept" survives because its guard
         // ended and not because nothing ran.
         std::ofstream(folder / "guarded") << "bytes";
         guard(folder / "guarded", keep);
       },
       {"kept"}},
  };
  for (const Case& c : cases) {
    const ScratchDir scratch = ScratchDir::create("marlune-signal-test").value();
    const int status = run_child_until_signal(c, scratch.path());
    // The child was forked while `scratch` was alive and holds a copy of that object, yet the
    // folder belongs to the parent and must outlast the child.
    ASSERT_TRUE(fs::is_directory(scratch.path())) << c.what << ": the child removed its parent's folder";
    // Cleaning up and then calling exit would fail here: the child has to die by the signal, so
    // that whoever waits for it sees the real cause.
    ASSERT_TRUE(WIFSIGNALED(status)) << c.what << ": the child ended with wait status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal_number) << c.what << ": the signal's default action ends it";
    EXPECT_EQ(entries(scratch.path()), c.left) << c.what;
  }
}

// A program started with SIGINT ignored (a background job) keeps ignoring it.
TEST(RemoveOnSignal, AnIgnoredSignalStaysIgnored) {
  const ScratchDir scratch = ScratchDir::create("marlune-signal-test").value();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    // The signal is ignored before the guard is constructed, so the guard meets the same state as
    // in a program that inherited it.
    signal(SIGINT, SIG_IGN);
    std::ofstream(scratch.path() / "guarded") << "bytes";
    const RemoveOnSignal guard((scratch.path() / "guarded").string());
    if (write(ready[1], "r", 1) != 1) _exit(2);
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  kill(child, SIGINT);
  // An ignored signal produces no event to wait for, so a short sleep gives a wrongly installed
  // handler time to delete the file.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fs::exists(scratch.path() / "guarded")) << "SIGINT removed the file";
  // SIGTERM proves that the guard was active all along. Had SIGINT already ended the child,
  // waitpid would report SIGINT here instead.
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM) << "SIGINT ended the child";
  EXPECT_FALSE(fs::exists(scratch.path() / "guarded"));
}

}  // namespace
}  // namespace marlune::host
