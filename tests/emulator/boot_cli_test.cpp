// marlune-boot: its exit status, console output and stop line for each way a run can end, and
// its refusals of bad arguments and bad image files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/process.hpp"
#include "host/scratch_dir.hpp"
#include "tests/support/image_file_bytes.hpp"
#include "tests/emulator/snippet.hpp"

namespace marlune::test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exit_status;
  std::string out;
  std::string err;
};

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The words of a command line's options, split at blanks.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// Image files of small programs, written once per test in the test's own folder.
class BootCli : public testing::Test {
 protected:
  host::ScratchDir scratch = host::ScratchDir::create("marlune-boot-test").value();

  std::string test_file(const std::string& name) const { return (scratch.path() / name).string(); }

  Outcome boot(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), MARLUNE_BOOT_PATH);
    const std::string out = test_file("out.txt");
    const host::ProgramRun run = host::run_program(arguments, {"", out}).value();
    return Outcome{run.exit_status, read_text(out), run.output};
  }

  std::string image_of(const std::string& name, const std::vector<std::uint8_t>& raw) {
    const std::string path = test_file(name + ".elf");
    write_file(path, build_image_file(raw).bytes);
    return path;
  }
  std::string image_of_words(const std::string& name, std::vector<std::uint32_t> words) {
    return image_of(name, words_to_bytes(words));
  }
  std::string hello() { return image_of("hello", load_snippet("kernel_hello").code); }
  std::string raw_hello() {
    const std::string path = test_file("hello.bin");
    write_file(path, load_snippet("kernel_hello").code);
    return path;
  }
};

struct Case {
  const char* name;
  std::string image;      // "hello", "hello.bin", "halt", "spin", "break"
  std::string options;
  int exit_status;
  std::string stop_line;  // a part of stderr
  std::string console;    // stdout
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BootCliRun : public BootCli, public testing::WithParamInterface<Case> {};

TEST_P(BootCliRun, EndsWithItsExitStatusAndStopLine) {
  const Case& c = GetParam();
  std::string image;
  if (c.image == "hello") image = hello();
  if (c.image == "hello.bin") image = raw_hello();
  if (c.image == "halt") image = image_of_words("halt", {0x1000FFFF, 0x00000000});
  if (c.image == "spin") {  // a loop that never comes back to the entry
    image = image_of_words("spin", {0x00000000, 0x25080001, 0x1000FFFE, 0x00000000});
  }
  if (c.image == "break") image = image_of_words("break", {0x00000000, 0x0000000D});
  if (c.image == "enter_then_park") {  // j 0x80001008; nop; b .; nop
    image = image_of_words("enter_then_park", {0x08000402, 0x00000000, 0x1000FFFF, 0x00000000});
  }
  ASSERT_FALSE(image.empty());
  std::vector<std::string> arguments = words(c.options);
  arguments.push_back(image);
  const Outcome o = boot(arguments);
  EXPECT_EQ(o.exit_status, c.exit_status) << o.err;
  EXPECT_NE(o.err.find(c.stop_line), std::string::npos) << o.err;
  EXPECT_EQ(o.out, c.console);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BootCliRun,
    testing::Values(
        Case{"kernel_entered", "hello", "", 0,
             "marlune-boot: kernel entered at 0x80001000 after ", "ok\n"},
        Case{"quiet", "hello", "--quiet", 0, "kernel entered at 0x80001000", ""},
        Case{"raw_through_kseg1", "hello.bin", "--raw 0xA0001000", 0,
             "kernel entered at 0x80001000", "ok\n"},
        Case{"raw_at_the_kernel_entry", "hello.bin", "--raw 0x80001000", 0,
             "kernel entered at 0x80001000", "ok\n"},
        Case{"other_kernel_entry", "hello", "--kernel-entry 0x80001008", 0,
             "kernel entered at 0x80001008 after 2 instructions", ""},
        Case{"run_kernel", "enter_then_park", "--kernel-entry 0x80001008 --run-kernel", 0,
             "kernel entered at 0x80001008 after 2 instructions\n"
             "marlune-boot: the kernel halted at 0x80001008 (endless loop) after 2 instructions",
             ""},
        Case{"stop_at_first_arrival", "hello", "--stop-at 0x80001000:1", 3,
             "stopped at 0x80001000 (arrival 1) after 0 instructions", ""},
        Case{"stop_at", "hello", "--stop-at 0x80001010", 3,
             "stopped at 0x80001010 (arrival 1) after 4 instructions", ""},
        Case{"halted", "halt", "", 1,
             "marlune-boot: halted at 0x80001000 (endless loop) after 2 instructions", ""},
        Case{"budget", "spin", "--budget 1000", 2,
             "marlune-boot: instruction budget of 1000 exhausted at 0x80001004", ""},
        Case{"exception", "break", "", 3, "marlune-boot: CPU exception at 0x80001004: break",
             ""},
        Case{"registers", "halt", "--a0 0x1234 --a3 4294967295 --regs", 1,
             "  a0 00001234    a1 00000000    a2 00000000    a3 ffffffff", ""},
        Case{"status", "halt", "--status 0x10400000 --regs", 1, "status 10400000", ""},
        Case{"small_ram", "halt", "--ram-size 0x100000", 1, "halted at 0x80001000", "" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BootCli, RefusesBadArgumentsWithUsage) {
  const std::string image = hello();
  const std::vector<std::vector<std::string>> bad_arguments = {
      {},
      {"--budget"},
      {"--budget", "12x", image},
      {"--frobnicate", image},
      {"--stop-at", "0x80001000:0", image},
      {"--a4", "1", image},
      {image, image},
      {"--ram-size", "0x1001", image},
      {"--ram-size", "0", image},
      {"--ram-size", "0x1E001000", image},
      {"--raw", "0x1000000000", image},
      {"--budget", "0x40000000000400K", image},
      {"--budget", "18446744073709551616", image},
      {"--a0", "-0", image},
      {"--a0", " 1", image},
      {"--a0", "+1", image},
      {"--a0", "", image},
      {"--a0", "0x", image},
      {"--a0", "4G", image}};
  for (const std::vector<std::string>& arguments : bad_arguments) {
    std::string shown;
    for (const std::string& argument : arguments) shown += " '" + argument + "'";
    const Outcome o = boot(arguments);
    EXPECT_EQ(o.exit_status, 64) << "arguments:" << shown;
    EXPECT_NE(o.err.find("usage: marlune-boot"), std::string::npos) << shown;
  }
}

// Every number takes the one syntax: decimal or 0x-hexadecimal, never octal, and K or M.
TEST_F(BootCli, NumbersAreDecimalOrHexWithKOrM) {
  const std::string halt = image_of_words("halt", {0x1000FFFF, 0x00000000});
  const std::string spin = image_of_words("spin", {0x00000000, 0x25080001, 0x1000FFFE, 0x00000000});
  struct Row {
    std::vector<std::string> arguments;
    int exit_status;
    std::string says;
  } rows[] = {
      {{"--a0", "010", "--regs", halt}, 1, "  a0 0000000a  "},
      {{"--a0", "08", "--regs", halt}, 1, "  a0 00000008  "},
      {{"--a0", "4K", "--regs", halt}, 1, "  a0 00001000  "},
      {{"--a0", "0x10K", "--regs", halt}, 1, "  a0 00004000  "},
      {{"--budget", "1K", spin}, 2, "instruction budget of 1024 exhausted"},
      {{"--budget", "2M", spin}, 2, "instruction budget of 2097152 exhausted"},
      {{"--ram-size", "1M", halt}, 1, "halted at 0x80001000"},
  };
  for (const Row& r : rows) {
    const Outcome o = boot(r.arguments);
    EXPECT_EQ(o.exit_status, r.exit_status) << r.arguments[1] << ": " << o.err;
    EXPECT_NE(o.err.find(r.says), std::string::npos) << r.arguments[1] << ": " << o.err;
  }
}

TEST_F(BootCli, RefusesBadImageFilesNamingThem) {
  const std::string garbage = test_file("garbage.elf");
  write_file(garbage, std::vector<std::uint8_t>(100, 0x42));
  fs::create_directory(test_file("a folder"));
  {
    std::ofstream(test_file("huge.elf"));
    fs::resize_file(test_file("huge.elf"), std::uint64_t{1} << 30);  // sparse
  }
  const std::vector<std::uint8_t> code = load_snippet("kernel_hello").code;
  auto with_entry = [&](const std::string& name, std::uint32_t entry) {
    ImageFile image = build_image_file(code);
    image.put32(ImageFile::kEntry, entry);
    write_file(test_file(name), image.bytes);
    return test_file(name);
  };
  struct Row {
    const char* what;
    std::vector<std::string> arguments;
    std::string says;
  } rows[] = {
      {"missing", {test_file("missing.elf")}, test_file("missing.elf") + ": cannot read"},
      {"garbage", {garbage}, garbage + ": not an ELF file"},
      // The cross linker's file has two PT_LOADs.
      {"two segments", {snippet_path("loop_count")}, "2 loadable segments"},
      {"past the RAM", {"--raw", "0x90000000", hello()}, "do not lie in RAM"},
      {"a folder", {test_file("a folder")}, test_file("a folder") + ": is a directory"},
      {"a device that never ends", {"/dev/zero"}, "/dev/zero: larger than 67108864 bytes"},
      {"a file larger than the RAM", {"--ram-size", "16M", test_file("huge.elf")},
       test_file("huge.elf") + ": larger than 16777216 bytes"},
      {"a raw image larger than the RAM", {"--ram-size", "16M", "--raw", "0x80001000", "/dev/zero"},
       "/dev/zero: larger than 16777216 bytes"},
      {"an entry that is not word-aligned", {with_entry("unaligned.elf", KERNEL_LOAD_ADDRESS + 2)},
       "entry point 0x80001002 is not word-aligned"},
  };
  for (const Row& r : rows) {
    const Outcome o = boot(r.arguments);
    EXPECT_EQ(o.exit_status, 65) << r.what << ": " << o.err;
    EXPECT_NE(o.err.find(r.says), std::string::npos) << r.what << ": " << o.err;
    EXPECT_EQ(o.out, "") << r.what;
  }
}

}  // namespace
}  // namespace marlune::test
