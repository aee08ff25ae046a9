// marlune-boot: its exit status, console output and stop line for each way a run can end, the
// count on that line as the budget that reaches it, a failing stdout, and its refusals of bad
// arguments and bad image files.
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

// `err` holds what run_program hands back as the run's output. That is stderr here, because
// boot_to sends stdout to a file.
struct Outcome {
  int exit_status;
  std::string out;
  std::string err;
};

// A file that is missing or cannot be opened reads as an empty string, the same as an empty one,
// so a caller cannot tell the two apart.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An existing file of that name is replaced, and an empty vector still leaves an empty file
// behind, which the image refusal test needs for empty.bin.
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
  // GoogleTest builds a new fixture object for each test, so each test gets a folder of its own
  // and names such as halt.elf can recur from test to test.
  host::ScratchDir scratch = host::ScratchDir::create("marlune-boot-test").value();

  // Only puts the path together and creates nothing; the refusal test relies on this for
  // missing.elf.
  std::string test_file(const std::string& name) const { return (scratch.path() / name).string(); }

  // Runs marlune-boot with stdout going to out.txt in the scratch folder and reads that file back
  // at once. Later boots of the same test use the same file, so the text has to be in the Outcome
  // before the next run.
  Outcome boot(std::vector<std::string> arguments) const {
    const std::string out = test_file("out.txt");
    Outcome o = boot_to(std::move(arguments), out);
    o.out = read_text(out);
    return o;
  }
  // With stdout going to `stdout_path`; Outcome::out stays empty.
  Outcome boot_to(std::vector<std::string> arguments, const std::string& stdout_path) const {
    // The program's own path has to come first as argv[0]; callers pass just the options and the
    // image.
    arguments.insert(arguments.begin(), MARLUNE_BOOT_PATH);
    const host::ProgramRun run = host::run_program(arguments, {"", stdout_path}).value();
    return Outcome{run.exit_status, "", run.output};
  }

  // Wraps the program bytes in an image file with build_image_file's default addresses, which load
  // and enter it at 0x80001000. The name decides the path, so a second image of the same name in
  // one test replaces the first.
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
    // The bare program bytes without an ELF header, so this file boots only together with --raw
    // and a load address.
    const std::string path = test_file("hello.bin");
    write_file(path, load_snippet("kernel_hello").code);
    return path;
  }
  // The small programs of the tables below, by name.
  std::string program(const std::string& name) {
    // Turns the image name of a table row into a path, writing the file on the way. The tables
    // hold names and not paths because their rows are built before any fixture, and so any scratch
    // folder, exists.
    if (name == "hello") return hello();
    if (name == "hello.bin") return raw_hello();
    // A branch with offset -1 goes back to itself, and the nop fills its delay slot. One turn is
    // two instructions, hence "after 2 instructions" in the tables.
    if (name == "halt") return image_of_words("halt", {0x1000FFFF, 0x00000000});
    if (name == "spin") {  // a loop that never comes back to the entry
      // nop; addiu t0, t0, 1; b 0x80001004; nop. The leading nop keeps the loop off the entry. It
      // runs once and each turn takes three instructions, so a budget of 1000 is 1 + 333 * 3 and
      // ends exactly at 0x80001004, the address the budget row expects.
      return image_of_words("spin", {0x00000000, 0x25080001, 0x1000FFFE, 0x00000000});
    }
    // nop; break. The break stands at 0x80001004, apart from the entry, so a stop line that named
    // the entry instead of the faulting instruction would be noticed.
    if (name == "break") return image_of_words("break", {0x00000000, 0x0000000D});
    if (name == "enter_then_park") {  // j 0x80001008; nop; b .; nop
      // The jump and its delay slot take two instructions to reach 0x80001008, which the rows name
      // as the kernel entry. The branch there and its nop are two more, giving "after 4
      // instructions, 2 of them the kernel's".
      return image_of_words("enter_then_park", {0x08000402, 0x00000000, 0x1000FFFF, 0x00000000});
    }
    if (name == "enter_then_break") {  // j 0x80001008; nop; nop; break
      // Two instructions reach 0x80001008, then the nop there and the break at 0x8000100c count as
      // the kernel's two.
      return image_of_words("enter_then_break", {0x08000402, 0x00000000, 0x00000000, 0x0000000D});
    }
    // ADD_FAILURE records the failure but does not leave the function, so an empty path is
    // returned; BootCliRun's test stops on it before booting anything.
    ADD_FAILURE() << "no program " << name;
    return "";
  }
};

struct Case {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  std::string image;      // "hello", "hello.bin", "halt", "spin", "break"
  std::string options;
  int exit_status;
  std::string stop_line;  // a part of stderr
  std::string console;    // stdout
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// BootCli already derives from testing::Test, so WithParamInterface is all that is needed to add
// GetParam.
class BootCliRun : public BootCli, public testing::WithParamInterface<Case> {};

TEST_P(BootCliRun, EndsWithItsExitStatusAndStopLine) {
  const Case& c = GetParam();
  const std::string image = program(c.image);
  // An unknown image name comes back as an empty path, and going on would only test the refusal of
  // an empty file name.
  ASSERT_FALSE(image.empty());
  std::vector<std::string> arguments = words(c.options);
  arguments.push_back(image);
  const Outcome o = boot(arguments);
  EXPECT_EQ(o.exit_status, c.exit_status) << o.err;
  // The stop line is searched for anywhere in stderr, as --regs and --run-kernel print further
  // lines, while the console text has to match in full.
  EXPECT_NE(o.err.find(c.stop_line), std::string::npos) << o.err;
  EXPECT_EQ(o.out, c.console);
}

// The rows expect exit status 0 once the kernel is entered, however it ends under --run-kernel, 1
// for a halt, 2 for a spent budget and 3 for an exception or a --stop-at address. Starting at an
// address counts as an arrival for --stop-at, hence 0 instructions for 0x80001000:1, and
// 0x80001010 lies four instructions further on. In kernel_budget two of the three instructions
// reach 0x80001008; the one left is too few for the branch and its delay slot, so the stop stays
// at the branch.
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
             "marlune-boot: the kernel halted at 0x80001008 (endless loop) after 4 instructions, "
             "2 of them the kernel's",
             ""},
        Case{"kernel_exception", "enter_then_break", "--kernel-entry 0x80001008 --run-kernel", 0,
             "marlune-boot: the kernel raised a CPU exception at 0x8000100c: break after 4 "
             "instructions, 2 of them the kernel's",
             ""},
        Case{"kernel_budget", "enter_then_park",
             "--kernel-entry 0x80001008 --run-kernel --budget 3", 0,
             "marlune-boot: the kernel exhausted the instruction budget of 3 at 0x80001008", ""},
        Case{"stop_at_first_arrival", "hello", "--stop-at 0x80001000:1", 3,
             "stopped at 0x80001000 (arrival 1) after 0 instructions", ""},
        Case{"stop_at", "hello", "--stop-at 0x80001010", 3,
             "stopped at 0x80001010 (arrival 1) after 4 instructions", ""},
        Case{"halted", "halt", "", 1,
             "marlune-boot: halted at 0x80001000 (endless loop) after 2 instructions", ""},
        Case{"budget", "spin", "--budget 1000", 2,
             "marlune-boot: instruction budget of 1000 exhausted at 0x80001004", ""},
        Case{"exception", "break", "", 3,
             "marlune-boot: CPU exception at 0x80001004: break after 2 instructions", ""},
        Case{"registers", "halt", "--a0 0x1234 --a3 4294967295 --regs", 1,
             "  a0 00001234    a1 00000000    a2 00000000    a3 ffffffff", ""},
        Case{"status", "halt", "--status 0x10400000 --regs", 1, "status 10400000", ""},
        Case{"small_ram", "halt", "--ram-size 0x100000", 1, "halted at 0x80001000", "" }),
    [](const auto& info) { return std::string(info.param.name); });

// The count on a stop line is the budget that reaches that stop: booted again with that
// budget, the run ends the same way; with one less, the budget runs out first.
struct BudgetCase {
  const char* name;
  std::string image;
  std::string options;
  int exit_status;
  // Compared as a prefix, so it has to begin with "marlune-boot: " and stop before the number that
  // the test reads.
  std::string stop_line;       // the last line of stderr, up to its count
  int exit_status_one_short;   // 0 with --run-kernel: the kernel was entered all the same
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

// The last line of `err`, without its line end.
std::string last_line(const std::string& err) {
  // Drops the line ends at the end of the text, then takes what follows the last one left:
  // "a\nb\n" becomes "a\nb" and then "b". Both searches return npos when they find nothing, and
  // npos + 1 is 0, so an empty text gives an empty line and a single line is returned whole.
  const std::string text = err.substr(0, err.find_last_not_of('\n') + 1);
  return text.substr(text.rfind('\n') + 1);
}

// Separate from BootCliRun because a GoogleTest parameter type belongs to the fixture class, and
// this table has rows of another type.
class BootCliBudget : public BootCli, public testing::WithParamInterface<BudgetCase> {};

// Boots the same image three times: without a budget to learn the count from the stop line, with
// exactly that count, and with one less. This ties the printed number to the meaning of --budget
// without fixing the number itself in the table.
TEST_P(BootCliBudget, PrintsTheBudgetThatReachesTheStop) {
  const BudgetCase& c = GetParam();
  const std::string image = program(c.image);
  // The budget is passed as a list of words so that an empty list leaves the option out and the
  // program's default applies. Options come before the image, as in the other table.
  const auto boot_with = [&](std::vector<std::string> budget) {
    std::vector<std::string> arguments = words(c.options);
    arguments.insert(arguments.end(), budget.begin(), budget.end());
    arguments.push_back(image);
    return boot(arguments);
  };
  const Outcome first = boot_with({});
  // Fatal, because a count read from the wrong kind of stop would make the two later runs
  // meaningless.
  ASSERT_EQ(first.exit_status, c.exit_status) << first.err;
  const std::string line = last_line(first.err);
  // rfind with position 0 can match only at the start of the string, which makes this a prefix
  // test.
  ASSERT_EQ(line.rfind(c.stop_line, 0), 0u) << line;
  const std::size_t after = line.find(" after ");
  ASSERT_NE(after, std::string::npos) << line;
  // " after " is 7 characters long, and stoull stops at the first character that is not a digit.
  // From "after 4 instructions, 2 of them the kernel's" it takes 4, the total, which is what
  // --budget limits.
  const std::uint64_t count = std::stoull(line.substr(after + 7));
  // A count of 0 would make count - 1 below wrap round to the largest 64-bit number.
  ASSERT_GT(count, 0u) << line;

  const Outcome again = boot_with({"--budget", std::to_string(count)});
  EXPECT_EQ(again.exit_status, c.exit_status) << again.err;
  // All of stderr is compared and not just the last line, so with --run-kernel the line that
  // reports the kernel's entry has to repeat too.
  EXPECT_EQ(again.err, first.err);
  EXPECT_EQ(again.out, first.out);

  // With "halt" the count is 2, so this run gets a budget of 1, which does not cover the branch
  // together with its delay slot, and the budget stop comes instead of the halt.
  const Outcome short_by_one = boot_with({"--budget", std::to_string(count - 1)});
  EXPECT_EQ(short_by_one.exit_status, c.exit_status_one_short) << short_by_one.err;
  // These words occur in both forms of the message, "instruction budget of 1000 exhausted" for the
  // boot and "exhausted the instruction budget of 3" for the kernel.
  EXPECT_NE(last_line(short_by_one.err).find("instruction budget of " + std::to_string(count - 1)),
            std::string::npos)
      << short_by_one.err;
}

// The rows cover the different kinds of stop, since each has to count in the same way. For an
// exception the faulting instruction is included: "break" has it as its second instruction and
// prints 2, and a budget of 1 runs out in front of it.
INSTANTIATE_TEST_SUITE_P(
    Table, BootCliBudget,
    testing::Values(
        BudgetCase{"kernel_entered", "hello", "", 0,
                   "marlune-boot: kernel entered at 0x80001000 after ", 2},
        BudgetCase{"halted", "halt", "", 1,
                   "marlune-boot: halted at 0x80001000 (endless loop) after ", 2},
        BudgetCase{"stop_at_inside_a_block", "hello", "--stop-at 0x80001010", 3,
                   "marlune-boot: stopped at 0x80001010 (arrival 1) after ", 2},
        // The first wait loop's delay slot, on the loop's second turn.
        BudgetCase{"stop_at_a_delay_slot", "hello", "--stop-at 0x80001028:2", 3,
                   "marlune-boot: stopped at 0x80001028 (arrival 2) after ", 2},
        BudgetCase{"exception", "break", "", 3,
                   "marlune-boot: CPU exception at 0x80001004: break after ", 2},
        BudgetCase{"kernel_halted", "enter_then_park", "--kernel-entry 0x80001008 --run-kernel", 0,
                   "marlune-boot: the kernel halted at 0x80001008 (endless loop) after ", 0},
        BudgetCase{"kernel_exception", "enter_then_break",
                   "--kernel-entry 0x80001008 --run-kernel", 0,
                   "marlune-boot: the kernel raised a CPU exception at 0x8000100c: break after ",
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

// Output that could not be written is an error once the run is over; its stop line still comes.
TEST_F(BootCli, TellsAFailingStdoutAfterTheRun) {
  // Both images are written before the table because its rows hold their paths.
  const std::string hello_image = hello();
  const std::string halt_image = program("halt");
  // The first two rows are the same run searched for two texts, the stop line and the write error,
  // since both must appear. The quiet and halt rows write nothing to stdout, so they keep the exit
  // status of the run itself.
  struct Row {
    const char* what;
    std::vector<std::string> arguments;
    int exit_status;
    std::string says;  // a part of stderr
  } rows[] = {
      {"console output", {hello_image}, 74,
       "marlune-boot: kernel entered at 0x80001000 after "},
      {"console output", {hello_image}, 74,
       "marlune-boot: cannot write standard output: No space left on device\n"},
      {"the usage", {"--help"}, 74,
       "marlune-boot: cannot write standard output: No space left on device\n"},
      {"nothing written: quiet", {"--quiet", hello_image}, 0, "kernel entered at 0x80001000"},
      {"nothing written: no console output", {halt_image}, 1, "halted at 0x80001000"},
  };
  for (const Row& r : rows) {
    // On Linux every write to /dev/full fails with "No space left on device", while opening it
    // succeeds, so the error shows up only when output is really written.
    const Outcome o = boot_to(r.arguments, "/dev/full");
    EXPECT_EQ(o.exit_status, r.exit_status) << r.what << ": " << o.err;
    EXPECT_NE(o.err.find(r.says), std::string::npos) << r.what << ": " << o.err;
    // A run that wrote nothing must not complain about stdout merely because it leads to a full
    // device.
    if (r.exit_status != 74) {
      EXPECT_EQ(o.err.find("standard output"), std::string::npos) << r.what << ": " << o.err;
    }
  }
}

// Each row has to end with exit status 64, the reason at the very start of stderr, the usage after
// it and nothing on stdout. The image is a good one, so a refusal can come only from the
// arguments.
TEST_F(BootCli, RefusesBadArgumentsWithUsage) {
  const std::string image = hello();
  // Some values are chosen to slip past a careless parser. 0x40000000000400K is 2^54 + 2^10 times
  // 2^10, which wraps in 64 bits to 2^20 and would look like a plain 1M. 18446744073709551616 is
  // 2^64, one more than 64 bits hold, and 0x1000000000 is wider than a 32-bit address. In
  // "--budget --quiet" the second word must not be swallowed as the value.
  struct Row {
    std::vector<std::string> arguments;
    std::string says;
  } rows[] = {
      {{}, "no image file given"},
      {{"--regs"}, "no image file given"},
      {{""}, "the image file's name is empty"},
      {{"", image}, "the image file's name is empty"},
      {{image, ""}, "the image file's name is empty"},
      {{image, image}, "more than one image file given"},
      // Unknown options, wherever they stand and whatever follows them.
      {{"--frobnicate", image}, "unknown option --frobnicate"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{image, "--frobnicate"}, "unknown option --frobnicate"},
      {{"--frobnicate", "--budget", "5", image}, "unknown option --frobnicate"},
      {{"-f", image}, "unknown option -f"},
      {{"--a4", "1", image}, "unknown option --a4"},
      {{"--regs=1", image}, "unknown option --regs=1"},
      // Missing and empty values.
      {{"--budget"}, "--budget needs a value"},
      {{image, "--stop-at"}, "--stop-at needs a value"},
      {{"--budget", "--quiet", image}, "--budget needs a value"},
      {{"--a0", "", image}, "--a0 needs a value, not an empty one"},
      {{"--budget", "", image}, "--budget needs a value, not an empty one"},
      {{"--raw", "", image}, "--raw needs a value, not an empty one"},
      {{"--status", "", image}, "--status needs a value, not an empty one"},
      {{"--ram-size", "", image}, "--ram-size needs a value, not an empty one"},
      {{"--stop-at", "", image}, "--stop-at needs a value, not an empty one"},
      {{"--kernel-entry", "", image}, "--kernel-entry needs a value, not an empty one"},
      {{"--stop-at", ":2", image}, "bad value ':2' for --stop-at"},
      {{"--stop-at", "0x80001000:", image}, "bad value '0x80001000:' for --stop-at"},
      // Bad values.
      {{"--budget", "12x", image}, "bad value '12x' for --budget"},
      {{"--stop-at", "0x80001000:0", image}, "bad value '0x80001000:0' for --stop-at"},
      {{"--ram-size", "0x1001", image}, "RAM size 0x1001 must be"},
      {{"--ram-size", "0", image}, "RAM size 0 must be"},
      {{"--ram-size", "0x1E001000", image}, "RAM size 0x1e001000 must be"},
      {{"--raw", "0x1000000000", image}, "bad value '0x1000000000' for --raw"},
      {{"--budget", "0x40000000000400K", image}, "bad value"},
      {{"--budget", "18446744073709551616", image}, "bad value"},
      {{"--a0", "-0", image}, "bad value '-0' for --a0"},
      {{"--a0", " 1", image}, "bad value ' 1' for --a0"},
      {{"--a0", "+1", image}, "bad value '+1' for --a0"},
      {{"--a0", "0x", image}, "bad value '0x' for --a0"},
      {{"--a0", "4G", image}, "bad value '4G' for --a0"},
      // Addresses no instruction starts at.
      {{"--stop-at", "0x80001002", image}, "--stop-at 0x80001002: 0x80001002 is not word-aligned"},
      {{"--stop-at", "0x80001001:3", image},
       "--stop-at 0x80001001:3: 0x80001001 is not word-aligned"},
      {{"--kernel-entry", "0x80001002", image},
       "--kernel-entry 0x80001002: 0x80001002 is not word-aligned"}};
  for (const Row& r : rows) {
    std::string shown;
    // The quotes make empty arguments and leading blanks visible in a failure message.
    for (const std::string& argument : r.arguments) shown += " '" + argument + "'";
    const Outcome o = boot(r.arguments);
    EXPECT_EQ(o.exit_status, 64) << "arguments:" << shown << ": " << o.err;
    // The reason has to open stderr, so each text in the table starts right after the program's
    // name but may break off early.
    EXPECT_EQ(o.err.rfind("marlune-boot: " + r.says, 0), 0u) << shown << ": " << o.err;
    EXPECT_NE(o.err.find("usage: marlune-boot"), std::string::npos) << shown;
    EXPECT_EQ(o.out, "") << shown;
  }
}

// Every number takes the one syntax: decimal or 0x-hexadecimal, never octal, and K or M.
TEST_F(BootCli, NumbersAreDecimalOrHexWithKOrM) {
  const std::string halt = image_of_words("halt", {0x1000FFFF, 0x00000000});
  // A budget shows in the output only when it runs out, so those rows need a program that neither
  // halts nor enters the kernel.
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
    // In each row the second argument is the number under test, so it serves as the label.
    EXPECT_EQ(o.exit_status, r.exit_status) << r.arguments[1] << ": " << o.err;
    EXPECT_NE(o.err.find(r.says), std::string::npos) << r.arguments[1] << ": " << o.err;
  }
}

// The refusals here are about the file and not the command line, so they expect exit status 65
// where bad arguments give 64.
TEST_F(BootCli, RefusesBadImageFilesNamingThem) {
  const std::string garbage = test_file("garbage.elf");
  // 100 bytes are more than the 52 of a 32-bit ELF header, so the file is refused for its magic
  // and not for being too short.
  write_file(garbage, std::vector<std::uint8_t>(100, 0x42));
  const std::string empty = test_file("empty.bin");
  // Used twice, as the reason depends on how the file is read: a truncated header as an image
  // file, an empty image with --raw.
  write_file(empty, {});
  fs::create_directory(test_file("a folder"));
  {
    // The temporary stream creates the file and closes it at the end of the statement; resize_file
    // needs a file that already exists.
    std::ofstream(test_file("huge.elf"));
    fs::resize_file(test_file("huge.elf"), std::uint64_t{1} << 30);  // sparse
  }
  const std::vector<std::uint8_t> code = load_snippet("kernel_hello").code;
  // Changes only the entry point of an otherwise good image, so nothing else can be the cause of
  // the refusal.
  auto with_entry = [&](const std::string& name, std::uint32_t entry) {
    ImageFile image = build_image_file(code);
    image.put32(ImageFile::kEntry, entry);
    write_file(test_file(name), image.bytes);
    return test_file(name);
  };
  // The size limit in the messages follows the RAM: 16M gives 16777216 bytes, and without
  // --ram-size it is 67108864, or 64 MiB. /dev/zero has no end, so its rows finish only if reading
  // stops at that limit.
  struct Row {
    const char* what;
    std::vector<std::string> arguments;
    std::string says;
  } rows[] = {
      {"missing", {test_file("missing.elf")}, test_file("missing.elf") + ": cannot read"},
      {"garbage", {garbage}, garbage + ": not an ELF file"},
      {"an empty image file", {empty}, empty + ": truncated ELF header"},
      {"an empty raw image", {"--raw", "0x80001000", empty}, empty + ": the raw image is empty"},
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
