// marlune-boot: its exit status, console output and stop line for each way a run can end, and
// its refusals of bad arguments and bad image files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "snippet.hpp"
#include "tests/support/image_file_bytes.hpp"

namespace marlune::test {
namespace {

struct Outcome {
  int exit_status;
  std::string out;
  std::string err;
};

std::string temp_path(const std::string& name) { return testing::TempDir() + name; }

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

// A name of its own for each test, since the tests may run in parallel.
std::string test_file(const std::string& what) {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name() + "_" + what;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return temp_path("marlune_boot_" + name);
}

Outcome boot(const std::string& arguments) {
  const std::string out = test_file("out.txt");
  const std::string err = test_file("err.txt");
  const std::string command = std::string(MARLUNE_BOOT_PATH) + " " + arguments + " >" + out +
                              " 2>" + err + " </dev/null";
  const int status = std::system(command.c_str());
  return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out), read_text(err)};
}

// Image files of small programs, written once per test.
class BootCli : public testing::Test {
 protected:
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
  const Outcome o = boot(c.options + " " + image);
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
  const std::vector<std::string> bad_arguments = {
      "", "--budget", "--budget 12x " + image, "--frobnicate " + image,
        "--stop-at 0x80001000:0 " + image, "--a4 1 " + image, image + " " + image,
        "--ram-size 0x1001 " + image, "--raw 0x1000000000 " + image};
  for (const std::string& arguments : bad_arguments) {
    const Outcome o = boot(arguments);
    EXPECT_EQ(o.exit_status, 64) << "arguments: " << arguments;
    EXPECT_NE(o.err.find("usage: marlune-boot"), std::string::npos) << arguments;
  }
}

TEST_F(BootCli, RefusesBadImageFilesNamingThem) {
  const std::string missing = test_file("missing.elf");
  std::remove(missing.c_str());
  Outcome o = boot(missing);
  EXPECT_EQ(o.exit_status, 65);
  EXPECT_NE(o.err.find(missing + ": cannot read"), std::string::npos) << o.err;

  const std::string garbage = test_file("garbage.elf");
  write_file(garbage, std::vector<std::uint8_t>(100, 0x42));
  o = boot(garbage);
  EXPECT_EQ(o.exit_status, 65);
  EXPECT_NE(o.err.find(garbage + ": not an ELF file"), std::string::npos) << o.err;

  o = boot(snippet_path("loop_count"));  // the cross linker's file has two PT_LOADs
  EXPECT_EQ(o.exit_status, 65);
  EXPECT_NE(o.err.find("2 loadable segments"), std::string::npos) << o.err;

  o = boot("--raw 0x90000000 " + hello());  // past the 64 MiB of RAM
  EXPECT_EQ(o.exit_status, 65);
  EXPECT_NE(o.err.find("do not lie in RAM"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace marlune::test
