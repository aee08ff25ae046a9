// The link step's tools: a failing tool is named with its reason, and the link leaves no
// scratch folder behind, wherever TMPDIR points.
#include "image/linker.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/scratch_dir.hpp"

namespace marlune::image {
namespace {

namespace fs = std::filesystem;

const std::vector<uint8_t> kPayload(16, 0x5A);

// Points TMPDIR at `value` while it lives.
class TmpdirSetting {
 public:
  explicit TmpdirSetting(const std::string& value) {
    if (const char* old = getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", value.c_str(), 1);
  }
  ~TmpdirSetting() {
    if (old_) setenv("TMPDIR", old_->c_str(), 1);
    else unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> old_;
};

TEST(LinkImage, AFailingToolIsNamedWithItsReason) {
  const LinkInputs build = LinkInputs::from_build();
  struct Case {
    const char* what;
    std::function<void(LinkInputs&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"a missing ld", [](LinkInputs& in) { in.ld = "/x/ld"; }, "cannot run /x/ld: No such file or directory"},
      {"a missing objcopy", [](LinkInputs& in) { in.objcopy = "/x/objcopy"; },
       "cannot run /x/objcopy: No such file or directory"},
      {"an ld not in PATH", [](LinkInputs& in) { in.ld = "marlune-no-such-ld"; },
       "cannot run marlune-no-such-ld: No such file or directory"},
      {"an ld that fails silently", [](LinkInputs& in) { in.ld = "false"; }, "false: failed with exit status 1"},
      {"ld's own words for a missing loader object",
       [](LinkInputs& in) { in.loader_object = "/x/loader.o"; },
       build.ld + ": cannot find /x/loader.o: No such file or directory"},
      {"ld's own words for a missing link script", [](LinkInputs& in) { in.link_script = "/x/loader.ld"; },
       build.ld + ": cannot open linker script file /x/loader.ld: No such file or directory"},
  };
  for (const Case& c : cases) {
    LinkInputs inputs = build;
    c.change(inputs);
    const LinkedImage linked = link_image(kPayload, inputs, LinkOptions{});
    EXPECT_EQ(linked.error, c.error) << c.what;
    EXPECT_TRUE(linked.raw_image.empty() && linked.linked_loader.empty()) << c.what;
  }
}

// The scratch folder goes when the link ends; a TMPDIR that cannot hold it is passed over.
TEST(LinkImage, LeavesNoScratchFolderWhereverTmpdirPoints) {
  const host::ScratchDir tmpdir = host::ScratchDir::create("marlune-linker-test").value();
  std::ofstream(tmpdir.path() / "a file") << "not a folder";
  struct Case {
    const char* what;
    std::string tmpdir;
    bool fail_the_link;
  };
  const Case cases[] = {
      {"a link that succeeds", tmpdir.path().string(), false},
      {"a link that fails", tmpdir.path().string(), true},
      {"TMPDIR missing", "/nonexistent", false},
      {"TMPDIR naming a file", (tmpdir.path() / "a file").string(), false},
  };
  for (const Case& c : cases) {
    const TmpdirSetting setting(c.tmpdir);
    LinkInputs inputs = LinkInputs::from_build();
    if (c.fail_the_link) inputs.loader_object = "/x/loader.o";
    const LinkedImage linked = link_image(kPayload, inputs, LinkOptions{});
    EXPECT_EQ(linked.error.empty(), !c.fail_the_link) << c.what << ": " << linked.error;
    EXPECT_EQ(linked.raw_image.empty(), c.fail_the_link) << c.what;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(tmpdir.path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"a file"}) << c.what;
  }
}

}  // namespace
}  // namespace marlune::image
