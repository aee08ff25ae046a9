// Reading and writing whole files: what is refused and with which words, that a size limit holds
// before anything is read, and that a set of outputs is written all or nothing.
#include "host/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/scratch_dir.hpp"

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
  // Every name in the scratch folder, hidden ones (the temporary files) included.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(scratch.path()))
      found.push_back(fs::relative(entry.path(), scratch.path()).string());
    std::sort(found.begin(), found.end());
    return found;
  }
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

}  // namespace
}  // namespace marlune::host
