// The image tool run as a user runs it, in a scratch folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/process.hpp"
#include "host/scratch_dir.hpp"
#include "tests/support/folder_entries.hpp"

namespace marlune::image {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

class MkimageTest : public testing::Test {
 protected:
  host::ScratchDir scratch = host::ScratchDir::create("marlune-mkimage-test").value();

  std::string path(const std::string& name) const { return (scratch.path() / name).string(); }

  void write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void write_text(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::string text_of(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  host::ProgramRun mkimage(std::vector<std::string> args) const {
    args.insert(args.begin(), MARLUNE_MKIMAGE);
    return host::run_program(args).value();
  }

  // Runs mkimage on `kernel` (a name in the folder, or an absolute path) and checks that it is
  // refused, naming the kernel and the reason, and that the kernel, the older image file and the
  // folder stay as they were.
  void expect_refusal(const std::string& what, const std::string& kernel_name,
                      const std::vector<std::string>& options, const std::string& reason) const {
    expect_refusal(what, kernel_name, options, std::vector<std::string>{reason});
  }
  // The same, with each of `reasons` a part of the message.
  void expect_refusal(const std::string& what, const std::string& kernel_name,
                      const std::vector<std::string>& options,
                      const std::vector<std::string>& reasons) const {
    const std::string kernel = kernel_name[0] == '/' ? kernel_name : path(kernel_name);
    const bool regular = fs::is_regular_file(kernel) && fs::file_size(kernel) <= (64u << 20);
    write_text("image.elf", "old");
    const std::vector<std::string> before = files();
    const std::string kernel_bytes = regular ? text_of(kernel_name) : "";
    std::vector<std::string> args = {kernel, path("image.elf"), "--raw-image", path("loader.bin")};
    args.insert(args.end(), options.begin(), options.end());
    host::ProgramRun run = mkimage(args);
    EXPECT_EQ(run.exit_status, 1) << what << ": " << run.output;
    EXPECT_NE(run.output.find(kernel + ": "), std::string::npos) << what << ": " << run.output;
    for (const std::string& reason : reasons)
      EXPECT_NE(run.output.find(reason), std::string::npos) << what << ": " << run.output;
    EXPECT_EQ(files(), before) << what;
    EXPECT_EQ(text_of("image.elf"), "old") << what;
    if (regular) {
      EXPECT_EQ(text_of(kernel_name), kernel_bytes) << what;
    }
  }

  // Every name in the scratch folder, hidden ones (a temporary output) and links included.
  std::vector<std::string> files() const { return test::names_in(scratch.path()); }
};

}  // namespace marlune::image
