// The image tool as a user runs it: what it writes, what it refuses, and that a refusal leaves
// no output behind.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The status is the exit code, or -1 if the tool did not end by exiting, for instance through a
// signal.
struct ToolRun {
  int status;
  std::string output;
};

class MkimageTest : public testing::Test {
 protected:
  // Each test gets a directory named after itself. It is emptied first, since a run that was
  // killed never reached TearDown and its files would upset the listings.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("marlune-mkimage-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream(path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // The shell splits args, so one string carries several arguments, and 2>&1 puts error messages
  // into the same output as the rest.
  ToolRun mkimage(const std::string& args) const {
    const std::string command = std::string(MARLUNE_MKIMAGE) + " " + args + " 2>&1";
    ToolRun run{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
    // pclose waits for the tool and returns its wait status, not its exit code. It comes after the
    // pipe has been read to its end, so the tool is not cut off while it still writes.
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  // Sorted because directory_iterator promises no order, and the tests compare whole lists.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

// The dictionary size is fixed: bytes 0, 0, 0x80, 0 are 0x00800000, or 8 MiB.
std::vector<uint8_t> lzma_header(uint8_t properties, uint64_t size) {
  std::vector<uint8_t> h = {properties, 0, 0, 0x80, 0};
  for (int i = 0; i < 8; ++i) h.push_back(static_cast<uint8_t>(size >> (8 * i)));
  return h;
}

// The added bytes are filler and no real LZMA stream; they give the file its length.
std::vector<uint8_t> with_data(std::vector<uint8_t> header, size_t data_bytes) {
  header.resize(header.size() + data_bytes, 0x5A);
  return header;
}

TEST_F(MkimageTest, WritesTheImageFileAndOnRequestTheRawImageAndTheLinkedLoader) {
  // The period of 251 is no power of two, so blocks of such sizes differ from their neighbours.
  std::vector<uint8_t> kernel(70000);
  for (size_t i = 0; i < kernel.size(); ++i) kernel[i] = static_cast<uint8_t>(i % 251);
  write("kernel.bin", kernel);
  ToolRun run = mkimage(path("kernel.bin") + " " + path("image.elf") + " --raw-image " +
                    path("loader.bin") + " --linked-loader " + path("loader.elf"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(files(), (std::vector<std::string>{"image.elf", "kernel.bin", "loader.bin", "loader.elf"}));

  std::ifstream image(path("image.elf"), std::ios::binary), raw(path("loader.bin"), std::ios::binary);
  std::vector<char> image_bytes{std::istreambuf_iterator<char>(image), {}};
  std::vector<char> raw_bytes{std::istreambuf_iterator<char>(raw), {}};
  // Has to hold before the comparison, which would otherwise run past the end of image_bytes.
  ASSERT_GT(image_bytes.size(), 0x1000 + raw_bytes.size());
  EXPECT_TRUE(std::equal(raw_bytes.begin(), raw_bytes.end(), image_bytes.begin() + 0x1000));
}

TEST_F(MkimageTest, RefusalsNameTheFileAndTheReasonAndLeaveNoOutput) {
  // The values sit just past the limits where they can: 224 = 8 + 9 * 4 + 45 * 4 is the highest
  // valid properties byte, so 225 is refused, and 0x01FFF001 is one byte over the largest kernel.
  // The last case uses 224 because lc + lp = 12 needs the largest probability table, which then
  // does not fit into the 36M of RAM.
  struct Case {
    const char* what;
    std::string kernel;
    std::vector<uint8_t> bytes;
    std::string options;
    const char* reason;
  } cases[] = {
      {"a payload shorter than its header", "short.lzma", std::vector<uint8_t>(12, 0), "",
       "shorter than its 13-byte header"},
      {"properties byte 225", "bad.lzma", with_data(lzma_header(225, 100), 64), "",
       "properties byte 225 is invalid"},
      {"a kernel over the limit", "big.lzma", with_data(lzma_header(0x6D, 0x01FFF001), 64), "",
       "larger than 0x1FFF000"},
      {"a raw kernel over the limit", "big.bin", std::vector<uint8_t>(0x01FFF001), "",
       "larger than 0x1FFF000"},
      {"a relocation range over the limit", "long.lzma",
       with_data(lzma_header(0x6D, 1000), 0x01FFF000 - 0x80000), "", "relocation range too long"},
      {"prob_table beyond the RAM", "wide.lzma", with_data(lzma_header(224, 1000), 64),
       "--ram-size 36M", "prob_table would end beyond the RAM"},
  };
  for (const Case& c : cases) {
    write(c.kernel, c.bytes);
    // An image from earlier stands in the way of each run, so the checks below show that a refusal
    // neither removes nor overwrites it.
    write("image.elf", {'o', 'l', 'd'});
    ToolRun run = mkimage(path(c.kernel) + " " + path("image.elf") + " --raw-image " +
                      path("loader.bin") + " " + c.options);
    EXPECT_EQ(run.status, 1) << c.what << ": " << run.output;
    EXPECT_NE(run.output.find(path(c.kernel) + ": "), std::string::npos) << c.what << ": " << run.output;
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << c.what << ": " << run.output;
    std::vector<std::string> expected = {"image.elf", c.kernel};
    // The kernel's name can sort before image.elf, as big.bin does, or after it, as short.lzma
    // does.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files(), expected) << c.what;
    std::ifstream old(path("image.elf"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old") << c.what;
    // The next case expects to find nothing but its own kernel and image.elf.
    fs::remove(path(c.kernel));
  }
}

TEST_F(MkimageTest, UsageErrors) {
  write("kernel.bin", {1, 2, 3});
  const std::string kernel = path("kernel.bin"), image = path("image.elf");
  // Status 64 stands for a command line that is wrong in itself, 1 for a well-formed one whose
  // kernel cannot be read.
  struct Case {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {"", 64, "needs a KERNEL and an IMAGE_FILE"},
      {kernel, 64, "needs a KERNEL and an IMAGE_FILE"},
      {kernel + " " + image + " --lc 9", 64, "--lc needs a number from 0 to 8"},
      {kernel + " " + image + " --pb x", 64, "--pb needs a number"},
      {kernel + " " + image + " --frobnicate", 64, "unknown option"},
      {path("missing.bin") + " " + image, 1, "missing.bin: cannot read"},
  };
  for (const Case& c : cases) {
    ToolRun run = mkimage(c.args);
    EXPECT_EQ(run.status, c.status) << c.args << ": " << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << ": " << run.output;
  }
  // Checked once after all the cases: had one of them written image.elf, it would still be here.
  EXPECT_EQ(files(), std::vector<std::string>{"kernel.bin"});
}

}  // namespace
