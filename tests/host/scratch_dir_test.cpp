// Where a scratch folder is made, whatever TMPDIR holds, and that it goes with everything in it.
#include "host/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>

namespace marlune::host {
namespace {

namespace fs = std::filesystem;

// Sets TMPDIR (nullopt: unsets it) while it lives, then puts the old value back.
class TmpdirSetting {
 public:
  explicit TmpdirSetting(const std::optional<std::string>& value) {
    // The old value is copied before TMPDIR changes, because the pointer from getenv may become
    // invalid once the variable is set or unset.
    if (const char* old = getenv("TMPDIR")) old_ = old;
    if (value) setenv("TMPDIR", value->c_str(), 1);
    else unsetenv("TMPDIR");
  }
  ~TmpdirSetting() {
    if (old_) setenv("TMPDIR", old_->c_str(), 1);
    else unsetenv("TMPDIR");
  }

 private:
  // nullopt records that TMPDIR was not set, which differs from set but empty; the destructor then
  // unsets it again.
  std::optional<std::string> old_;
};

// Fills a folder the way a test or a link does: files, and a folder with a file in it.
void fill(const fs::path& folder) {
  std::ofstream(folder / "kernel.bin") << "bytes";
  std::ofstream(folder / "image with blank.elf") << "bytes";
  fs::create_directory(folder / "inner");
  std::ofstream(folder / "inner" / "log") << "bytes";
}

TEST(ScratchDir, IsMadeUnderAUsableTmpdirOrElseUnderTmpAndRemovedWithItsFiles) {
  const ScratchDir outer = ScratchDir::create("marlune-scratch-test").value();
  std::ofstream(outer.path() / "a file") << "not a folder";
  const fs::path tmp = "/tmp";
  struct Case {
    const char* what;
    std::optional<std::string> tmpdir;
    fs::path expected_parent;
  };
  // A TMPDIR that can't serve as a parent folder must lead to /tmp, not to an error. The regular
  // file is the case where the path exists but still can't be used.
  const Case cases[] = {
      {"a folder", outer.path().string(), outer.path()},
      {"a folder with a trailing slash", outer.path().string() + "/", outer.path()},
      {"unset", std::nullopt, tmp},
      {"empty", "", tmp},
      {"missing", "/nonexistent", tmp},
      {"a file", (outer.path() / "a file").string(), tmp},
  };
  for (const Case& c : cases) {
    fs::path made;
    {
      // Declared before `scratch`, so destroyed after it: the folder is removed while the case's
      // TMPDIR is still in force. The old value also comes back if an ASSERT leaves the block
      // early.
      const TmpdirSetting setting(c.tmpdir);
      auto scratch = ScratchDir::create("marlune-scratch-case");
      ASSERT_TRUE(scratch) << c.what << ": " << scratch.error();
      made = scratch->path();
      EXPECT_EQ(made.parent_path(), c.expected_parent) << c.what;
      // rfind with position 0 can match just at the start, so a result of 0 means "begins with
      // this prefix".
      EXPECT_EQ(made.filename().string().rfind("marlune-scratch-case-", 0), 0u) << c.what << ": " << made;
      struct stat info {};
      ASSERT_EQ(stat(made.c_str(), &info), 0) << c.what;
      EXPECT_TRUE(S_ISDIR(info.st_mode)) << c.what;
      EXPECT_EQ(info.st_mode & 0777, 0700u) << c.what << ": private to its user";
      // With content inside, a plain rmdir would fail, so the check after the block requires a
      // recursive removal.
      fill(made);
    }
    EXPECT_FALSE(fs::exists(made)) << c.what << ": " << made << " is left behind";
  }
  EXPECT_TRUE(fs::is_regular_file(outer.path() / "a file")) << "a TMPDIR naming a file is left alone";
}

TEST(ScratchDir, TwoAreNeverOneFolder) {
  // Both folders are alive at once under the same prefix, so the rest of the name has to tell them
  // apart.
  const ScratchDir first = ScratchDir::create("marlune-scratch-test").value();
  const ScratchDir second = ScratchDir::create("marlune-scratch-test").value();
  EXPECT_NE(first.path(), second.path());
}

TEST(ScratchDir, AMovedFolderIsRemovedOnceByItsLastOwner) {
  fs::path made;
  {
    // `last` outlives the inner block, whose end destroys `second` and then `first`. Both have
    // been moved from, so neither may remove the folder that `last` now owns.
    std::optional<ScratchDir> last;
    {
      ScratchDir first = ScratchDir::create("marlune-scratch-test").value();
      made = first.path();
      fill(made);
      ScratchDir second = std::move(first);
      EXPECT_EQ(second.path(), made);
      last.emplace(std::move(second));
    }
    EXPECT_TRUE(fs::is_directory(made)) << "the moved-from owners removed it";
    EXPECT_TRUE(fs::exists(made / "inner" / "log"));

    // Assigning a new folder removes the one it held.
    ScratchDir other = ScratchDir::create("marlune-scratch-test").value();
    // The path is saved before the move, since `other` gives up its folder in the assignment. From
    // then on `made` follows this second folder, and the final check proves that `last` removed
    // it.
    const fs::path other_path = other.path();
    *last = std::move(other);
    EXPECT_FALSE(fs::exists(made)) << "the folder replaced by an assignment is left behind";
    made = other_path;
  }
  EXPECT_FALSE(fs::exists(made));
}

}  // namespace
}  // namespace marlune::host
