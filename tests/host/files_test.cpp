// Reading and writing whole files: what is refused and with which words, that a size limit holds
// before anything is read, and that a set of outputs is written where each one points, all or
// nothing, whatever rename fails and whatever signal comes.
#include "host/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host/scratch_dir.hpp"
#include "tests/support/far_end.hpp"
#include "tests/support/folder_entries.hpp"

namespace marlune::host {
namespace {

namespace fs = std::filesystem;

class FilesTest : public testing::Test {
 protected:
  ScratchDir scratch = ScratchDir::create("marlune-files-test").value();

  std::string path(const std::string& name) const { return (scratch.path() / name).string(); }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::string text_of(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Every name in the scratch folder, hidden ones (the temporary files) and links included.
  std::vector<std::string> names() const { return test::names_in(scratch.path()); }
};

TEST_F(FilesTest, ReadFileRefusesWhatItCannotUseAndReadsTheRest) {
  write("exact", std::string(4096, 'x'));
  write("one more", std::string(4097, 'x'));
  write("empty", "");
  fs::create_directory(path("folder"));
  // Far larger than any memory: a reader that looked at the bytes before the size would not
  // come back.
  {
    std::ofstream(path("sparse"));
    ASSERT_EQ(::truncate(path("sparse").c_str(), off_t{64} << 30), 0);
  }
  struct Case {
    std::string path;
    uint64_t max;
    bool ok;
    size_t size;         // when ok
    std::string reason;  // a part of the message, which starts with the path
  } cases[] = {
      {path("exact"), 4096, true, 4096, ""},
      {path("empty"), 0, true, 0, ""},
      {path("one more"), 4096, false, 0, ": larger than 4096 bytes"},
      {path("folder"), 4096, false, 0, ": is a directory"},
      {path("missing"), 4096, false, 0, ": cannot read: No such file or directory"},
      {path("sparse"), (uint64_t{64} << 30) - 1, false, 0, ": larger than 68719476735 bytes"},
      {"/dev/zero", 100000, false, 0, ": larger than 100000 bytes"},
      {"/dev/null", 0, true, 0, ""},
  };
  for (const Case& c : cases) {
    Result<std::vector<uint8_t>> read = read_file(c.path, c.max);
    ASSERT_EQ(read.ok(), c.ok) << c.path << ": " << read.error();
    if (c.ok) {
      EXPECT_EQ(read->size(), c.size) << c.path;
    } else {
      EXPECT_EQ(read.error().rfind(c.path + ": ", 0), 0u) << read.error();
      EXPECT_NE(read.error().find(c.reason), std::string::npos) << read.error();
    }
  }
}

TEST_F(FilesTest, FileIdIsOneFileWhateverPathLeadsToIt) {
  write("kernel", "k");
  write("other", "o");
  fs::create_directory(path("sub"));
  fs::create_symlink(path("kernel"), path("link"));
  fs::create_hard_link(path("kernel"), path("second name"));
  const std::optional<FileId> kernel = file_id(path("kernel"));
  ASSERT_TRUE(kernel);
  EXPECT_EQ(file_id(path("link")), kernel);
  EXPECT_EQ(file_id(path("second name")), kernel);
  EXPECT_EQ(file_id(path("sub/../kernel")), kernel);
  EXPECT_NE(file_id(path("other")), kernel);
  EXPECT_EQ(file_id(path("missing")), std::nullopt);
}

TEST_F(FilesTest, WriteFileNamesThePathWhenItCannotWrite) {
  const std::vector<uint8_t> bytes = {1, 2, 3};
  ASSERT_TRUE(write_file(path("out"), bytes));
  EXPECT_EQ(text_of("out"), "\x01\x02\x03");
  fs::create_directory(path("folder"));
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {path("folder"), ": cannot write: Is a directory"},
      {path("missing/out"), ": cannot write: No such file or directory"},
  };
  for (const Case& c : cases) {
    Result<void> written = write_file(c.path, bytes);
    EXPECT_FALSE(written) << c.path;
    EXPECT_EQ(written.error(), c.path + c.reason);
  }
}

TEST_F(FilesTest, OutputSetReplacesEveryOlderFileOrNone) {
  const std::vector<uint8_t> image = {'n', 'e', 'w'}, raw = {'r', 'a', 'w'};
  struct Case {
    const char* what;
    std::string raw_output;  // the second output, after image.elf
    bool ok;
    std::string reason;
  } cases[] = {
      {"both written", "loader.bin", true, ""},
      {"the second output's folder is missing", "missing/loader.bin", false,
       "missing/loader.bin: cannot write: No such file or directory"},
      {"the second output is a folder", "folder", false, "folder: is a directory"},
  };
  for (const Case& c : cases) {
    fs::remove_all(scratch.path());
    fs::create_directory(scratch.path());
    fs::create_directory(path("folder"));
    write("image.elf", "old");
    OutputSet outputs;
    outputs.add(path("image.elf"), image);
    outputs.add(path(c.raw_output), raw);
    Result<void> committed = outputs.commit();
    ASSERT_EQ(committed.ok(), c.ok) << c.what << ": " << committed.error();
    if (c.ok) {
      EXPECT_EQ(text_of("image.elf"), "new") << c.what;
      EXPECT_EQ(text_of(c.raw_output), "raw") << c.what;
      EXPECT_EQ(names(), (std::vector<std::string>{"folder", "image.elf", "loader.bin"})) << c.what;
    } else {
      EXPECT_NE(committed.error().find(c.reason), std::string::npos) << c.what << ": "
                                                                     << committed.error();
      EXPECT_EQ(text_of("image.elf"), "old") << c.what;
      EXPECT_EQ(names(), (std::vector<std::string>{"folder", "image.elf"})) << c.what;
    }
  }
}

// Two outputs that lead to one file, here through two links to a name not there yet, would
// leave only one of them: refused before anything is written.
TEST_F(FilesTest, OutputSetRefusesTwoOutputsThatAreOneFile) {
  fs::create_symlink("image.elf", path("first link"));
  fs::create_symlink("image.elf", path("second link"));
  const std::vector<uint8_t> image = {'i'}, raw = {'r'};
  OutputSet outputs;
  outputs.add(path("first link"), image);
  outputs.add(path("second link"), raw);
  const Result<void> committed = outputs.commit();
  EXPECT_EQ(committed.error(), path("second link") + ": the same file as the output " + path("first link"));
  EXPECT_EQ(names(), (std::vector<std::string>{"first link", "second link"}));
}

TEST_F(FilesTest, OutputSetGivesANewFileTheUsualMode) {
  const mode_t mask = ::umask(022);
  OutputSet outputs;
  const std::vector<uint8_t> bytes = {1};
  outputs.add(path("image.elf"), bytes);
  ASSERT_TRUE(outputs.commit());
  ::umask(mask);
  struct stat info;
  ASSERT_EQ(::stat(path("image.elf").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u) << "not the 0600 of a temporary file";
}


std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// A link is followed to the file it finally names, which is replaced or created in its own
// folder; the links stay. No name of the set's own, however long the output's, makes it fail.
TEST_F(FilesTest, OutputSetWritesTheFileALinkFinallyNames) {
  const std::string long_name(255, 'n');
  struct Output {
    std::string given;    // the path handed to the set
    std::string written;  // the file that holds the new bytes afterwards
  };
  struct Case {
    const char* what;
    std::function<void()> set_up;
    std::vector<Output> outputs;
    std::vector<std::string> names;  // afterwards
  };
  const auto folders = [&] {
    fs::create_directory(path("other"));
    fs::create_directory(path("links"));
  };
  const Case cases[] = {
      {"a link to an older file in another folder",
       [&] {
         folders();
         write("other/image.elf", "old");
         fs::create_symlink("other/image.elf", path("out.elf"));
       },
       {{"out.elf", "other/image.elf"}},
       {"links", "other", "other/image.elf", "out.elf"}},
      {"a chain of links, absolute then relative",
       [&] {
         folders();
         write("other/image.elf", "old");
         fs::create_symlink(path("links/second"), path("out.elf"));
         fs::create_symlink("../other/image.elf", path("links/second"));
       },
       {{"out.elf", "other/image.elf"}},
       {"links", "links/second", "other", "other/image.elf", "out.elf"}},
      {"a link to nothing yet",
       [&] {
         folders();
         fs::create_symlink("other/new.elf", path("out.elf"));
       },
       {{"out.elf", "other/new.elf"}},
       {"links", "other", "other/new.elf", "out.elf"}},
      {"a chain that ends in nothing yet, beside an older file",
       [&] {
         folders();
         write("image.elf", "old");
         fs::create_symlink("links/second", path("out.bin"));
         fs::create_symlink("../other/new.bin", path("links/second"));
       },
       {{"image.elf", "image.elf"}, {"out.bin", "other/new.bin"}},
       {"image.elf", "links", "links/second", "other", "other/new.bin", "out.bin"}},
      {"a name of 255 bytes, new", [] {}, {{long_name, long_name}}, {long_name}},
      {"a name of 255 bytes, replacing an older file kept until the set is done",
       [&] { write(long_name, "old"); },
       {{long_name, long_name}, {"second.bin", "second.bin"}},
       {long_name, "second.bin"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(scratch.path());
    fs::create_directory(scratch.path());
    c.set_up();
    const auto links = test::links_in(scratch.path());
    std::vector<std::vector<uint8_t>> contents;
    OutputSet outputs;
    for (const Output& output : c.outputs) {
      contents.push_back(bytes_of("new " + output.given));
      outputs.add(path(output.given), contents.back());
    }
    const Result<void> committed = outputs.commit();
    ASSERT_TRUE(committed) << c.what << ": " << committed.error();
    for (const Output& output : c.outputs) {
      EXPECT_FALSE(fs::is_symlink(path(output.written))) << c.what;
      EXPECT_EQ(text_of(output.written), "new " + output.given) << c.what;
    }
    EXPECT_EQ(test::links_in(scratch.path()), links) << c.what;
    std::vector<std::string> names = c.names;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(this->names(), names) << c.what;
  }
}

// A device, a FIFO or a socket is written straight into and stays what it was; the plain files
// of the set are still replaced. An open file that no name leads to is written through as well.
TEST_F(FilesTest, OutputSetWritesStraightIntoWhatIsNotAPlainFile) {
  const std::vector<uint8_t> image = bytes_of("new image"), raw(100000, 0x5A);
  struct Case {
    const char* what;
    mode_t type;
  } cases[] = {
      {"a character device", S_IFCHR},
      {"a FIFO", S_IFIFO},
      {"a socket", S_IFSOCK},
  };
  for (const Case& c : cases) {
    fs::remove_all(scratch.path());
    fs::create_directory(scratch.path());
    write("image.elf", "old");
    const std::string node = path("node");
    std::optional<test::FarEnd> far_end;
    if (c.type == S_IFCHR) {
      // A null device of the test's own: as root, a fault here would replace the system's.
      if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        std::cout << c.what << ": skipped, no device can be made here: " << std::strerror(errno) << "\n";
        continue;
      }
    } else {
      far_end.emplace(c.type == S_IFIFO ? test::FarEnd::Kind::fifo : test::FarEnd::Kind::socket, node);
    }
    OutputSet outputs;
    outputs.add(path("image.elf"), image);
    outputs.add(node, raw);
    const Result<void> committed = outputs.commit();
    ASSERT_TRUE(committed) << c.what << ": " << committed.error();
    if (far_end) {
      EXPECT_EQ(far_end->finish(), std::string(raw.begin(), raw.end())) << c.what;
    }
    struct stat info;
    ASSERT_EQ(::lstat(node.c_str(), &info), 0) << c.what;
    EXPECT_EQ(info.st_mode & S_IFMT, c.type) << c.what << ": the node was replaced";
    EXPECT_EQ(text_of("image.elf"), "new image") << c.what;
    EXPECT_EQ(names(), (std::vector<std::string>{"image.elf", "node"})) << c.what;
  }

  // Through /proc, a deleted file is still open, but no name leads to it.
  write("deleted", "older bytes, longer than the new");
  const int open_file = ::open(path("deleted").c_str(), O_RDONLY);
  ASSERT_GE(open_file, 0);
  fs::remove(path("deleted"));
  OutputSet outputs;
  outputs.add("/proc/self/fd/" + std::to_string(open_file), image);
  const Result<void> committed = outputs.commit();
  EXPECT_TRUE(committed) << committed.error();
  char back[64] = {};
  EXPECT_EQ(::pread(open_file, back, sizeof back, 0), static_cast<ssize_t>(image.size()));
  EXPECT_EQ(std::string(back), "new image");
  ::close(open_file);
}

// The three outputs of the rename tests: two older files and one new name between them.
struct ThreeOutputs {
  static constexpr const char* kNames[] = {"first.elf", "second.bin", "third.elf"};
  std::vector<uint8_t> bytes[3] = {bytes_of("new first"), bytes_of("new second"), bytes_of("new third")};

  static void set_up_older(const std::function<std::string(const char*)>& path) {
    std::ofstream(path("first.elf"), std::ios::binary) << "old first";
    std::ofstream(path("third.elf"), std::ios::binary) << "old third";
    ::chmod(path("first.elf").c_str(), 0640);
  }
  void add_to(OutputSet& outputs, const std::function<std::string(const char*)>& path) const {
    for (int i = 0; i < 3; ++i) outputs.add(path(kNames[i]), bytes[i]);
  }
};

struct FileState {
  std::string text;
  ino_t inode;
  mode_t mode;
  bool operator==(const FileState&) const = default;
};

// A rename that fails puts back every output already replaced, exactly as it was (the same
// file, its bytes and its mode), removes a new one, and names the file and the reason; a file
// system without second names keeps a copy instead.
TEST_F(FilesTest, OutputSetPutsBackWhatItReplacedWhenALaterRenameFails) {
  struct Case {
    const char* what;
    int failing_rename;  // 1 to 3
    bool second_names;   // link() works
  } cases[] = {
      {"the first rename", 1, true},
      {"the second rename, after an older file was replaced", 2, true},
      {"the third rename, after an older file was replaced and a new one made", 3, true},
      {"the third rename, on a file system without second names", 3, false},
  };
  const auto state_of = [&](const char* name) {
    struct stat info {};
    ::stat(path(name).c_str(), &info);
    return FileState{text_of(name), info.st_ino, info.st_mode & 07777};
  };
  const auto path_of = [&](const char* name) { return path(name); };
  for (const Case& c : cases) {
    fs::remove_all(scratch.path());
    fs::create_directory(scratch.path());
    ThreeOutputs three;
    ThreeOutputs::set_up_older(path_of);
    const FileState first = state_of("first.elf"), third = state_of("third.elf");
    int renames = 0;
    OutputSet::FileCalls calls;
    calls.rename = [&](const char* from, const char* to) {
      if (++renames == c.failing_rename) {
        errno = EBUSY;
        return -1;
      }
      return ::rename(from, to);
    };
    if (!c.second_names) {
      calls.link = [](const char*, const char*) {
        errno = EPERM;
        return -1;
      };
    }
    OutputSet outputs(calls);
    three.add_to(outputs, path_of);
    const Result<void> committed = outputs.commit();
    ASSERT_FALSE(committed) << c.what;
    EXPECT_EQ(committed.error(),
              path(ThreeOutputs::kNames[c.failing_rename - 1]) + ": cannot write: Device or resource busy")
        << c.what;
    FileState first_after = state_of("first.elf");
    if (!c.second_names) first_after.inode = first.inode;  // a copy is another file
    EXPECT_EQ(first_after, first) << c.what;
    EXPECT_EQ(state_of("third.elf"), third) << c.what;
    EXPECT_EQ(names(), (std::vector<std::string>{"first.elf", "third.elf"})) << c.what;
  }
}

// Any fatal signal that comes at a rename waits until the set is complete, then ends the process
// with no temporary and no older file's second name left; one that comes before the renames
// leaves every older file. Each case runs in a child process, which raises the signal itself.
TEST_F(FilesTest, OutputSetIsWholeWhateverSignalComesAndWhen) {
  struct Case {
    std::string what;
    int signal_number;
    int at_rename;  // 0: at the making of a second name, before the renames
  };
  const std::vector<Case> cases = {
      {"SIGHUP at the first rename", SIGHUP, 1},
      {"SIGPIPE at the second rename", SIGPIPE, 2},
      {"SIGQUIT at the third rename", SIGQUIT, 3},
      {"SIGINT at the first rename", SIGINT, 1},
      {"SIGTERM at the second rename", SIGTERM, 2},
      {"SIGUSR1 at the third rename", SIGUSR1, 3},
      {"SIGXFSZ at the second rename", SIGXFSZ, 2},
      {"SIGALRM at the first rename", SIGALRM, 1},
      {"a real-time signal at the second rename", SIGRTMIN + 2, 2},
      {"SIGHUP before the renames", SIGHUP, 0},
      {"SIGPIPE before the renames", SIGPIPE, 0},
  };
  const auto path_of = [&](const char* name) { return path(name); };
  for (const Case& c : cases) {
    fs::remove_all(scratch.path());
    fs::create_directory(scratch.path());
    ThreeOutputs three;
    ThreeOutputs::set_up_older(path_of);
    const pid_t child = ::fork();
    if (child == 0) {
      const rlimit no_core = {0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT and SIGXFSZ would dump one
      struct sigaction action {};
      ::sigaction(c.signal_number, nullptr, &action);
      if (action.sa_handler == SIG_IGN) ::_exit(3);  // the runner ignores it: nothing to see
      int renames = 0;
      OutputSet::FileCalls calls;
      calls.rename = [&](const char* from, const char* to) {
        if (++renames == c.at_rename) ::raise(c.signal_number);
        return ::rename(from, to);
      };
      calls.link = [&](const char* from, const char* to) {
        if (c.at_rename == 0) ::raise(c.signal_number);
        return ::link(from, to);
      };
      OutputSet outputs(calls);
      three.add_to(outputs, path_of);
      ::_exit(outputs.commit() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child) << c.what;
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << c.what << ": ignored by the test's runner";
    ASSERT_TRUE(WIFSIGNALED(status)) << c.what << ": the child ended with wait status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal_number) << c.what;
    if (c.at_rename == 0) {
      EXPECT_EQ(text_of("first.elf"), "old first") << c.what;
      EXPECT_EQ(text_of("third.elf"), "old third") << c.what;
      EXPECT_EQ(names(), (std::vector<std::string>{"first.elf", "third.elf"})) << c.what;
    } else {
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(text_of(ThreeOutputs::kNames[i]), std::string(three.bytes[i].begin(), three.bytes[i].end()))
            << c.what;
      }
      EXPECT_EQ(names(), (std::vector<std::string>{"first.elf", "second.bin", "third.elf"})) << c.what;
    }
  }
}

}  // namespace
}  // namespace marlune::host
