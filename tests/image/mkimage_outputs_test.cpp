// Where the image tool's outputs go: each where it points (through links, into devices and
// FIFOs, at names as long as the folder allows), all of them or none, even when it is stopped.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/image/mkimage_fixture.hpp"
#include "tests/support/far_end.hpp"
#include "tests/support/folder_entries.hpp"
#include "tests/support/test_data.hpp"

extern char** environ;

namespace marlune::image {
namespace {

// A link is followed to the file it finally names, in another folder or not there yet, and stays
// a link; a FIFO and a device are written into and stay what they were; a name of 255 bytes is
// written; and standard output on a pipe gives the image to the pipe.
TEST_F(MkimageTest, WritesEachOutputWhereItPoints) {
  write("kernel.bin", test::kernel_like(3000, 7));
  ASSERT_EQ(mkimage({path("kernel.bin"), path("expected.elf"), "--raw-image", path("expected.bin")})
                .exit_status,
            0);
  const std::string image = text_of("expected.elf"), raw = text_of("expected.bin");
  const std::string long_name(255, 'i');
  struct Case {
    const char* what;
    std::function<void()> set_up;
    std::vector<std::string> outputs;                            // IMAGE_FILE, then options
    std::vector<std::pair<std::string, const std::string*>> holding;  // a file and its bytes
    std::string fifo;    // a FIFO made for the case, whose far end gets the image file
    std::string device;  // a null device made for the case
  };
  const Case cases[] = {
      {"links into another folder, to an older file and to nothing yet",
       [&] {
         fs::create_directory(path("out"));
         write_text("out/image.elf", "old");
         fs::create_symlink("out/image.elf", path("image link"));
         fs::create_symlink(path("out/raw.bin"), path("raw link"));
       },
       {path("image link"), "--raw-image", path("raw link")},
       {{"out/image.elf", &image}, {"out/raw.bin", &raw}},
       "",
       ""},
      {"a name of 255 bytes", [] {}, {path(long_name)}, {{long_name, &image}}, "", ""},
      {"a FIFO as the image file", [] {}, {path("fifo"), "--raw-image", path("raw.bin")},
       {{"raw.bin", &raw}}, "fifo", ""},
      {"a device as the raw image", [] {}, {path("image.elf"), "--raw-image", path("null")},
       {{"image.elf", &image}}, "", "null"},
  };
  for (const Case& c : cases) {
    c.set_up();
    std::optional<test::FarEnd> far_end;
    if (!c.fifo.empty()) far_end.emplace(test::FarEnd::Kind::fifo, path(c.fifo));
    // A null device of the test's own: as root, a fault here would replace the system's.
    if (!c.device.empty() && ::mknod(path(c.device).c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
      std::cout << c.what << ": skipped, no device can be made here: " << std::strerror(errno) << "\n";
      continue;
    }
    const auto links = test::links_in(scratch.path());
    std::vector<std::string> args = {path("kernel.bin")};
    args.insert(args.end(), c.outputs.begin(), c.outputs.end());
    const host::ProgramRun run = mkimage(args);
    EXPECT_EQ(run.exit_status, 0) << c.what << ": " << run.output;
    for (const auto& [name, bytes] : c.holding) {
      EXPECT_TRUE(text_of(name) == *bytes) << c.what << ": " << name;
    }
    EXPECT_EQ(test::links_in(scratch.path()), links) << c.what;
    if (far_end) {
      EXPECT_TRUE(far_end->finish() == image) << c.what << ": the FIFO's reader did not get the image";
    }
    struct stat info {};
    if (!c.fifo.empty()) {
      EXPECT_TRUE(::lstat(path(c.fifo).c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) << c.what;
    }
    if (!c.device.empty()) {
      EXPECT_TRUE(::lstat(path(c.device).c_str(), &info) == 0 && S_ISCHR(info.st_mode)) << c.what;
    }
    for (const std::string& name : files())
      EXPECT_NE(fs::path(name).filename().string()[0], '.') << c.what << ": " << name << " is left";
  }

  // Standard output on a FIFO (a pipe, as a shell sets one up), named as /proc/self/fd/1, where
  // /dev/stdout leads: where no file can be made, a fault cannot replace it. The reader gets the
  // image alone; the report goes to standard error.
  test::FarEnd reader(test::FarEnd::Kind::fifo, path("stdout fifo"));
  const host::ProgramRun to_stdout =
      host::run_program({MARLUNE_MKIMAGE, path("kernel.bin"), "/proc/self/fd/1"}, {"", path("stdout fifo")})
          .value();
  EXPECT_EQ(to_stdout.exit_status, 0) << to_stdout.output;
  EXPECT_NE(to_stdout.output.find("/proc/self/fd/1: 3000-byte kernel"), std::string::npos) << to_stdout.output;
  EXPECT_TRUE(reader.finish() == image) << "the pipe did not get the image alone";
}

// Outputs are written all or nothing: when a later one cannot be written, the older image file
// stays, and no temporary file is left.
TEST_F(MkimageTest, WritesEveryOutputOrNone) {
  write("kernel.bin", test::kernel_like(3000, 5));
  fs::create_directory(path("a folder"));
  struct Case {
    const char* what;
    std::vector<std::string> outputs;
    std::string reason;
  } cases[] = {
      {"the raw image is a folder", {"--raw-image", path("a folder")}, "a folder: is a directory"},
      {"the linked loader's folder is missing",
       {"--raw-image", path("loader.bin"), "--linked-loader", path("missing/loader.elf")},
       "missing/loader.elf: cannot write: No such file or directory"},
  };
  for (const Case& c : cases) {
    write_text("image.elf", "old");
    const std::vector<std::string> before = files();
    std::vector<std::string> args = {path("kernel.bin"), path("image.elf")};
    args.insert(args.end(), c.outputs.begin(), c.outputs.end());
    host::ProgramRun run = mkimage(args);
    EXPECT_EQ(run.exit_status, 1) << c.what << ": " << run.output;
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << c.what << ": " << run.output;
    EXPECT_EQ(files(), before) << c.what;
    EXPECT_EQ(text_of("image.elf"), "old") << c.what;
  }
}

// Stopped by a fatal signal (Ctrl-C, SIGTERM, a closed terminal, a closed pipe...), mkimage leaves
// neither a temporary output nor the link's scratch folder, and the older image file stays.
TEST_F(MkimageTest, AStoppedBuildLeavesNothingBehind) {
  write("kernel.bin", test::kernel_like(1 << 20, 6));
  struct Case {
    const char* what;
    int signal;
    bool during_link;  // else while it compresses
  } cases[] = {
      {"SIGINT while it links", SIGINT, true},
      {"SIGTERM while it links", SIGTERM, true},
      {"SIGTERM while it compresses", SIGTERM, false},
      {"SIGHUP while it links", SIGHUP, true},
      {"SIGPIPE while it links", SIGPIPE, true},
      {"SIGUSR1 while it compresses", SIGUSR1, false},
  };
  for (const Case& c : cases) {
    write_text("image.elf", "old");
    fs::remove_all(path("tmp"));
    fs::create_directory(path("tmp"));
    const std::vector<std::string> before = files();

    // The link's scratch folder is made under TMPDIR: here, a folder the test watches.
    std::vector<std::string> env = {"TMPDIR=" + path("tmp")};
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = MARLUNE_MKIMAGE, kernel = path("kernel.bin"), image = path("image.elf");
    char* argv[] = {program.data(), kernel.data(), image.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool seen = !c.during_link;
    if (c.during_link) {
      while (!seen && std::chrono::steady_clock::now() < deadline) {
        seen = !fs::is_empty(path("tmp"));
        if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, c.signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(seen) << c.what << ": no link began";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.what << ": " << status;
    EXPECT_TRUE(fs::is_empty(path("tmp"))) << c.what << ": the link's scratch folder is left";
    EXPECT_EQ(files(), before) << c.what;
    EXPECT_EQ(text_of("image.elf"), "old") << c.what;
  }
}

}  // namespace
}  // namespace marlune::image
