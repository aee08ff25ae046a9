// The link step's tools: a failing tool is named with its reason, and the link leaves no
// scratch folder behind, wherever TMPDIR points; the layout that a short payload's link gives
// is where the real link places what follows the payload, and its failure names the link
// inputs given.
#include "image/linker.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "elf/elf32.hpp"
#include "host/files.hpp"
#include "host/hex.hpp"
#include "host/scratch_dir.hpp"
#include "image/builder.hpp"
#include "start/link_map.h"
#include "start/mips_cpu.h"
#include "tests/support/test_data.hpp"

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

// A payload's size moves only what follows the image's end: for payloads that end just before,
// on and just after a cache line's end, the layout predicts the real link's symbols.
TEST(LinkLayout, PredictsWhereTheLinkPlacesWhatFollowsThePayload) {
  const LinkInputs inputs = LinkInputs::from_build();
  const Result<Layout> layout = link_layout(inputs);
  ASSERT_TRUE(layout.ok()) << layout.error();
  const uint32_t to_line_end =
      (CACHE_LINE_SIZE - layout->payload_start % CACHE_LINE_SIZE) % CACHE_LINE_SIZE;
  for (const uint64_t size : {uint64_t{to_line_end} + 31, uint64_t{to_line_end} + 32,
                              uint64_t{to_line_end} + 33, uint64_t{70001}}) {
    const LinkedImage linked = link_image(std::vector<uint8_t>(size, 0x5A), inputs, LinkOptions{});
    ASSERT_EQ(linked.error, "") << size;
    const elf::File loader = elf::File::parse(linked.linked_loader).value();
    const auto value = [&](const char* name) { return uint64_t{loader.find_symbol(name)->value}; };
    EXPECT_EQ(value("payload_start"), layout->payload_start) << size;
    EXPECT_EQ(value("image_end"), layout->payload_start + size) << size;
    EXPECT_EQ(value("relocation_end"), layout->relocation_end(size)) << size;
    EXPECT_EQ(value("prob_table"), layout->prob_table(size)) << size;
    EXPECT_EQ(linked.raw_image.size(), layout->payload_start - LINK_ADDRESS + size) << size;
  }
}

// The layout link's payload is the library's own, so what fails there is the link inputs':
// those given in place of this build's are named, before the link tool's words.
TEST(LinkLayout, AFailureNamesTheLinkInputsGiven) {
  const host::ScratchDir scratch = host::ScratchDir::create("marlune-layout-test").value();
  const LinkInputs build = LinkInputs::from_build();
  const std::string notes = (scratch.path() / "notes.ld").string();
  const std::string no_startup = (scratch.path() / "no-startup.o").string();
  std::ofstream(notes) << "This is not a link script.\n";
  // This build's link script with a shorter tail after the image: it links, but the sizes that
  // the layout gives would be wrong for it.
  const std::string other_tail = (scratch.path() / "other-tail.ld").string();
  std::vector<uint8_t> script = host::read_file(build.link_script, 1 << 20).value();
  std::string text(script.begin(), script.end());
  const std::string tail = " + " + host::hex(RELOCATION_TAIL_SIZE) + ");";
  ASSERT_NE(text.find(tail), std::string::npos) << tail;
  text.replace(text.find(tail), tail.size(), " + " + host::hex(RELOCATION_TAIL_SIZE / 2) + ");");
  std::ofstream(other_tail) << text;
  // The loader itself, but with its entry renamed: a relocatable MIPS object that is no loader.
  ASSERT_TRUE(host::write_file(no_startup, test::through_tool({build.objcopy, "--redefine-sym",
                                                               "startup=not_startup", "IN", "OUT"},
                                                              host::read_file(build.loader_object,
                                                                              64u << 20).value()))
                  .ok());
  struct Case {
    const char* what;
    std::function<void(LinkInputs&)> change;
    std::string starts;  // the message's start
    std::string words;   // more of the link tool's, in it
  };
  const Case cases[] = {
      {"a link script that is not one", [&](LinkInputs& in) { in.link_script = notes; },
       notes + ": the link failed: " + build.ld + ": " + notes + ":1: syntax error", ""},
      {"a loader object without startup", [&](LinkInputs& in) { in.loader_object = no_startup; },
       no_startup + ": the link failed: " + build.ld + ": ",
       "undefined symbol `startup' referenced in expression"},
      {"both given",
       [&](LinkInputs& in) {
         in.loader_object = no_startup;
         in.link_script = notes;
       },
       no_startup + " and " + notes + ": the link failed: ", notes + ":1: syntax error"},
      {"a link script that places the relocation range's end by another rule",
       [&](LinkInputs& in) { in.link_script = other_tail; },
       other_tail + ": the link does not place the payload last with the relocation range, ", ""},
      {"a link tool that cannot run, with this build's object and script",
       [](LinkInputs& in) { in.ld = "/x/ld"; }, "the link failed: cannot run /x/ld: ", ""},
  };
  for (const Case& c : cases) {
    LinkInputs inputs = build;
    c.change(inputs);
    const Result<Layout> layout = link_layout(inputs);
    ASSERT_FALSE(layout.ok()) << c.what;
    EXPECT_TRUE(layout.error().starts_with(c.starts)) << c.what << ": " << layout.error();
    EXPECT_NE(layout.error().find(c.words), std::string::npos) << c.what << ": " << layout.error();
  }
}

}  // namespace
}  // namespace marlune::image
