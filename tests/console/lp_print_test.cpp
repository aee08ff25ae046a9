// lp_Print, called at its link address in the image, with every console_emit call recorded
// (context, address, length, bytes) and skipped: the whole sequence of runs for each format,
// where each run stands, how the call ends, and which format bytes and argument words it read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/console/console_fixture.hpp"

namespace marlune::console_test {
namespace {

// The engine's two texts.
constexpr const char* kEmptyTextSymbol = "marlune::console::kEmptyText";
constexpr const char* kFatalTextSymbol = "marlune::console::kFatalText";
// The longest run that may be handed over, and also the size that the address check on fields
// assumes for the work buffer. The cases go up to the edge on both sides: 256 bytes are printed,
// 257 give the fatal run instead.
constexpr uint32_t kRunLimit = 256;
// lp_Print's work buffer and everything below it lie within this much of the caller's sp.
constexpr uint32_t kStackAllowance = 512;

// The kind decides which address a run must have: a place inside the format, a place on the stack,
// or one of the two texts' symbols. Equal bytes at the wrong address therefore still fail.
enum class RunKind {
  literal,  // a stretch of the format, or a byte printed as itself: handed over where it stands
  field,    // built in the work buffer, on the stack
  end,      // the closing 1-byte NUL run, the empty text
  fatal,    // the failure message; the endless loop follows
};

// One expected console_emit call. An empty `bytes` still stands for a call, one of length 0, so it
// counts as a run like any other.
struct ExpectedRun {
  RunKind kind;
  std::string bytes;
  uint32_t offset = 0;  // literal: where the run starts in the format
};

ExpectedRun lit(uint32_t offset, std::string bytes) {
  return {RunKind::literal, std::move(bytes), offset};
}
ExpectedRun field(std::string bytes) { return {RunKind::field, std::move(bytes)}; }
// Built with a count, because a plain "\0" would convert to an empty string and the expected
// length would be 0 instead of 1.
const ExpectedRun kEnd{RunKind::end, std::string(1, '\0')};
const ExpectedRun kFatal{RunKind::fatal, "fatal error in lp_Print!"};

// An argument word, or a text whose address becomes the word.
struct Arg {
  // Ignored when `text` is set: place() then puts the address it gave the text into the argument
  // area.
  uint32_t word = 0;
  std::optional<std::string> text;
};
Arg w(uint32_t word) { return {word, std::nullopt}; }
Arg t(std::string text) { return {0, std::move(text)}; }

// One format with its arguments and everything lp_Print must do with them. `runs` must not be
// empty, since its last entry tells how the call has to end.
struct PrintCase {
  std::string format;
  std::vector<Arg> args;
  // Kept apart from args.size(), because a case may supply more words than the format uses: "%d%%"
  // is given three and must read one.
  uint32_t words_taken;
  std::vector<ExpectedRun> runs;
};

// These strings must stay above kPrintCases, which copies them while it is initialised; objects at
// namespace scope are initialised in the order they stand in the source.
const std::string kX256(256, 'x');
const std::string kX257(257, 'x');
// The last byte differs from the others, so a copy that loses its end or repeats an earlier byte
// is noticed. 255 + 1 gives 256 bytes, the longest text that passes.
const std::string kText256 = std::string(255, 't') + "!";
const std::string kText257 = std::string(256, 't') + "!";
const std::string kSpaces255(255, ' ');
const std::string kNul(1, '\0');

// A literal run is expected before each directive and after the last one, even when it is empty.
// "%d/%d" with 1 and 2 gives "" at 0, the field "1", "/" at 2, the field "2", "" at 5, then the
// end run. A byte that is no conversion is a run of its own, and the next literal starts right
// after it. The width 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits, and 3000000000 is
// negative as a signed word; both must still end in the fatal run.
const std::vector<PrintCase> kPrintCases = {
    // Literal text, "%%" and formats that end in a directive.
    {"abc", {}, 0, {lit(0, "abc"), kEnd}},
    {"", {}, 0, {lit(0, ""), kEnd}},
    {"a%%b", {}, 0, {lit(0, "a"), lit(2, "%"), lit(3, "b"), kEnd}},
    {"%", {}, 0, {lit(0, ""), lit(1, ""), kEnd}},
    {"ab%-05.3", {}, 0, {lit(0, "ab"), lit(8, ""), kEnd}},
    {"%l", {}, 0, {lit(0, ""), lit(2, ""), kEnd}},
    {"%-", {}, 0, {lit(0, ""), lit(2, ""), kEnd}},
    {"%0", {}, 0, {lit(0, ""), lit(2, ""), kEnd}},
    {"%5", {}, 0, {lit(0, ""), lit(2, ""), kEnd}},
    {"%.", {}, 0, {lit(0, ""), lit(2, ""), kEnd}},
    {"%.5", {}, 0, {lit(0, ""), lit(3, ""), kEnd}},
    {"%l-05.3", {}, 0, {lit(0, ""), lit(7, ""), kEnd}},
    {"%300", {}, 0, {lit(0, ""), lit(4, ""), kEnd}},
    {"\xE9t\xE9 %s", {t("\xFF")}, 1, {lit(0, "\xE9t\xE9 "), field("\xFF"), lit(6, ""), kEnd}},

    // The main sequence's one formatted message.
    {"Starting kernel at %08x...\n\n", {w(0x80001000)}, 1,
     {lit(0, "Starting kernel at "), field("80001000"), lit(23, "...\n\n"), kEnd}},

    // Numeric conversions.
    {"%d", {w(42)}, 1, {lit(0, ""), field("42"), lit(2, ""), kEnd}},
    {"%d/%d", {w(1), w(2)}, 2, {lit(0, ""), field("1"), lit(2, "/"), field("2"), lit(5, ""), kEnd}},
    {"%d", {w(static_cast<uint32_t>(-42))}, 1, {lit(0, ""), field("-42"), lit(2, ""), kEnd}},
    {"%d", {w(0)}, 1, {lit(0, ""), field("0"), lit(2, ""), kEnd}},
    {"%d", {w(0x7FFFFFFF)}, 1, {lit(0, ""), field("2147483647"), lit(2, ""), kEnd}},
    {"%D", {w(0x80000000)}, 1, {lit(0, ""), field("-2147483648"), lit(2, ""), kEnd}},
    {"%u", {w(0xFFFFFFFF)}, 1, {lit(0, ""), field("4294967295"), lit(2, ""), kEnd}},
    {"%U", {w(0xFFFFFFFF)}, 1, {lit(0, ""), field("4294967295"), lit(2, ""), kEnd}},
    {"%o", {w(8)}, 1, {lit(0, ""), field("10"), lit(2, ""), kEnd}},
    {"%O", {w(0xFFFFFFFF)}, 1, {lit(0, ""), field("37777777777"), lit(2, ""), kEnd}},
    {"%b", {w(5)}, 1, {lit(0, ""), field("101"), lit(2, ""), kEnd}},
    {"%b", {w(0)}, 1, {lit(0, ""), field("0"), lit(2, ""), kEnd}},
    {"%x", {w(0xBEEF)}, 1, {lit(0, ""), field("beef"), lit(2, ""), kEnd}},
    {"%X", {w(0xBEEF)}, 1, {lit(0, ""), field("BEEF"), lit(2, ""), kEnd}},
    {"%lx", {w(255)}, 1, {lit(0, ""), field("ff"), lit(3, ""), kEnd}},
    {"%08x", {w(0x1000)}, 1, {lit(0, ""), field("00001000"), lit(4, ""), kEnd}},
    {"%-08x", {w(0x1000)}, 1, {lit(0, ""), field("1000    "), lit(5, ""), kEnd}},
    {"%5d", {w(42)}, 1, {lit(0, ""), field("   42"), lit(3, ""), kEnd}},
    {"%-5d", {w(42)}, 1, {lit(0, ""), field("42   "), lit(4, ""), kEnd}},
    {"%05d", {w(42)}, 1, {lit(0, ""), field("00042"), lit(4, ""), kEnd}},
    {"%5d", {w(static_cast<uint32_t>(-42))}, 1, {lit(0, ""), field("  -42"), lit(3, ""), kEnd}},
    {"%05d", {w(static_cast<uint32_t>(-42))}, 1, {lit(0, ""), field("-0042"), lit(4, ""), kEnd}},
    {"%-05d", {w(static_cast<uint32_t>(-42))}, 1, {lit(0, ""), field("-42  "), lit(5, ""), kEnd}},
    {"%1d", {w(123)}, 1, {lit(0, ""), field("123"), lit(3, ""), kEnd}},
    {"%.5d", {w(3)}, 1, {lit(0, ""), field("3"), lit(4, ""), kEnd}},
    {"%5.2d", {w(3)}, 1, {lit(0, ""), field("    3"), lit(5, ""), kEnd}},
    {"%02d:%02d", {w(7), w(5)}, 2,
     {lit(0, ""), field("07"), lit(4, ":"), field("05"), lit(9, ""), kEnd}},
    {"%d%%", {w(1), w(2), w(3)}, 1,
     {lit(0, ""), field("1"), lit(2, ""), lit(3, "%"), lit(4, ""), kEnd}},

    // Character fields: spaces only, and a lone NUL as the run that prints nothing.
    {"%c", {w(0x141)}, 1, {lit(0, ""), field("A"), lit(2, ""), kEnd}},
    {"%3c", {w(0x42)}, 1, {lit(0, ""), field("  B"), lit(3, ""), kEnd}},
    {"%-3c", {w(0x43)}, 1, {lit(0, ""), field("C  "), lit(4, ""), kEnd}},
    {"%03c", {w(0x44)}, 1, {lit(0, ""), field("  D"), lit(4, ""), kEnd}},
    {"%0c", {w(0x45)}, 1, {lit(0, ""), field("E"), lit(3, ""), kEnd}},
    {"%c", {w(0)}, 1, {lit(0, ""), field(kNul), lit(2, ""), kEnd}},
    {"%2c", {w(0)}, 1, {lit(0, ""), field(" " + kNul), lit(3, ""), kEnd}},
    {"%-2c", {w(0)}, 1, {lit(0, ""), field(kNul + " "), lit(4, ""), kEnd}},

    // Text fields: never cut short, filled with spaces.
    {"%s", {t("ab")}, 1, {lit(0, ""), field("ab"), lit(2, ""), kEnd}},
    {"%5s", {t("ab")}, 1, {lit(0, ""), field("   ab"), lit(3, ""), kEnd}},
    {"%-5s", {t("ab")}, 1, {lit(0, ""), field("ab   "), lit(4, ""), kEnd}},
    {"%05s", {t("ab")}, 1, {lit(0, ""), field("   ab"), lit(4, ""), kEnd}},
    {"%1s", {t("abcd")}, 1, {lit(0, ""), field("abcd"), lit(3, ""), kEnd}},
    {"%.1s", {t("abcd")}, 1, {lit(0, ""), field("abcd"), lit(4, ""), kEnd}},
    {"%s", {t("")}, 1, {lit(0, ""), field(""), lit(2, ""), kEnd}},
    {"%3s", {t("")}, 1, {lit(0, ""), field("   "), lit(3, ""), kEnd}},

    // Bytes that are no conversion print as themselves and take no word.
    {"%5%", {}, 0, {lit(0, ""), lit(2, "%"), lit(3, ""), kEnd}},
    {"%300%", {}, 0, {lit(0, ""), lit(4, "%"), lit(5, ""), kEnd}},
    {"%4294967297%", {}, 0, {lit(0, ""), lit(11, "%"), lit(12, ""), kEnd}},
    {"%lld", {w(1)}, 0, {lit(0, ""), lit(2, "l"), lit(3, "d"), kEnd}},
    {"%ll", {}, 0, {lit(0, ""), lit(2, "l"), lit(3, ""), kEnd}},
    {"%hd", {w(5)}, 0, {lit(0, ""), lit(1, "h"), lit(2, "d"), kEnd}},
    {"%B", {w(5)}, 0, {lit(0, ""), lit(1, "B"), lit(2, ""), kEnd}},
    {"%C", {w(0x41)}, 0, {lit(0, ""), lit(1, "C"), lit(2, ""), kEnd}},
    {"%S", {t("ab")}, 0, {lit(0, ""), lit(1, "S"), lit(2, ""), kEnd}},
    {"%-5p", {w(5)}, 0, {lit(0, ""), lit(3, "p"), lit(4, ""), kEnd}},
    {"%y%d", {w(9)}, 1, {lit(0, ""), lit(1, "y"), lit(2, ""), field("9"), lit(4, ""), kEnd}},
    {"%0-5d", {w(42)}, 0, {lit(0, ""), lit(2, "-"), lit(3, "5d"), kEnd}},
    {"%--5d", {w(42)}, 0, {lit(0, ""), lit(2, "-"), lit(3, "5d"), kEnd}},
    {"%l-5d", {w(42)}, 1, {lit(0, ""), field("42   "), lit(5, ""), kEnd}},
    {"%-l5d", {w(42)}, 0, {lit(0, ""), lit(2, "l"), lit(3, "5d"), kEnd}},
    {"%..d", {w(5)}, 0, {lit(0, ""), lit(2, "."), lit(3, "d"), kEnd}},

    // The 256-byte limit: exactly 256 passes, 257 stops the system.
    {kX256, {}, 0, {lit(0, kX256), kEnd}},
    {kX257, {}, 0, {kFatal}},
    {kX256 + "%d", {w(1)}, 1, {lit(0, kX256), field("1"), lit(258, ""), kEnd}},
    {"%d" + kX257, {w(1)}, 1, {lit(0, ""), field("1"), kFatal}},
    {"%256d", {w(1)}, 1, {lit(0, ""), field(kSpaces255 + "1"), lit(5, ""), kEnd}},
    {"%257d", {w(1)}, 1, {lit(0, ""), kFatal}},
    {"%-256c", {w(0x41)}, 1, {lit(0, ""), field("A" + kSpaces255), lit(6, ""), kEnd}},
    {"%257c", {w(0x41)}, 1, {lit(0, ""), kFatal}},
    {"%256s", {t("a")}, 1, {lit(0, ""), field(kSpaces255 + "a"), lit(5, ""), kEnd}},
    {"%257s", {t("a")}, 1, {lit(0, ""), kFatal}},
    {"%s", {t(kText256)}, 1, {lit(0, ""), field(kText256), lit(2, ""), kEnd}},
    {"%s", {t(kText257)}, 1, {lit(0, ""), kFatal}},
    {"ab%257dcd", {w(1)}, 1, {lit(0, "ab"), kFatal}},
    {"%4294967297d", {w(5)}, 1, {lit(0, ""), kFatal}},
    {"%3000000000s", {t("a")}, 1, {lit(0, ""), kFatal}},
};

std::string kind_name(RunKind kind) {
  switch (kind) {
    case RunKind::literal: return "literal";
    case RunKind::field: return "field";
    case RunKind::end: return "end";
    case RunKind::fatal: return "fatal";
  }
  // Reached only by a value outside the enumerators, since each of the four returns above.
  return "?";
}

// Puts all recorded runs on one line for the failure message about their number, because the loop
// over the runs stops at the shorter list and would not show surplus ones.
std::string listed(const std::vector<EmitCall>& runs) {
  std::string list;
  for (const EmitCall& run : runs) list += "\"" + escaped(run.bytes) + "\" ";
  return list;
}

class LpPrintTest : public ConsoleTest {
 protected:
  // Places the format (followed by bytes that would print if read) and the argument words,
  // with each text argument's bytes; returns the words.
  std::vector<uint32_t> place(const PrintCase& c) {
    // Refilled for each case, so nothing of an earlier, longer format is left behind the new one.
    fill(kFormatAddress, 0x1000, '%');
    write_bytes(kFormatAddress, c.format);
    // For "abc" the NUL goes to offset 3 and the '%' bytes resume at offset 4, where the test's
    // watch begins.
    write_bytes(kFormatAddress + static_cast<uint32_t>(c.format.size()), kNul);
    std::vector<uint32_t> words;
    uint32_t text_address = kTextsAddress;
    for (const Arg& arg : c.args) {
      if (!arg.text) {
        words.push_back(arg.word);
        continue;
      }
      write_bytes(text_address, *arg.text + kNul);
      words.push_back(text_address);
      // Each text has a slot of 1024 bytes. The longest in the table takes 257 bytes and its NUL,
      // 258 in all, so neighbours can't overlap.
      text_address += 0x400;
    }
    // Must come before the words are written. A word read beyond the supplied ones is then
    // 0xEEEEEEEE and not a leftover of the case before.
    fill(kArgumentsAddress, 0x100, 0xEE);
    write_words(kArgumentsAddress, words);
    return words;
  }
};

// Pins the layout as well as the contents: the empty text fills a 4-byte slot, and the message
// follows with 24 characters, its NUL and three more zero bytes, 28 in all.
TEST_F(LpPrintTest, ItsTwoTextsOpenTheTextsArea) {
  const uint32_t texts_start = symbol("texts_start");
  EXPECT_EQ(symbol(kEmptyTextSymbol), texts_start);
  EXPECT_EQ(read_string(texts_start, 4), std::string(4, '\0')) << "the empty text's whole slot";
  EXPECT_EQ(symbol(kFatalTextSymbol), texts_start + 4);
  EXPECT_EQ(read_string(texts_start + 4, 28),
            std::string("fatal error in lp_Print!") + std::string(4, '\0'));
}

// The checks are EXPECTs, so a failing format neither skips the removal of its watches nor keeps
// the later formats from running.
TEST_F(LpPrintTest, HandsOverTheRunsOfEachFormatInOrder) {
  const uint32_t empty_text = symbol(kEmptyTextSymbol);
  const uint32_t fatal_text = symbol(kFatalTextSymbol);
  for (const PrintCase& c : kPrintCases) {
    SCOPED_TRACE("format \"" + escaped(c.format) + "\"");
    place(c);
    board().clear_records();
    // The 1 takes in the NUL, which lp_Print has to read. For "%d" the watched bytes start at
    // offset 3.
    const uint32_t format_end = kFormatAddress + static_cast<uint32_t>(c.format.size()) + 1;
    const board::WatchId past_nul = board().watch_reads(format_end, format_end + 0x100);
    const board::WatchId arguments =
        board().watch_reads(kArgumentsAddress, kArgumentsAddress + 0x100);

    // The second argument is the address of the argument words, not the first word itself, so each
    // word taken shows up as a read in the watched area.
    const RecordedRuns recorded = record_runs("lp_Print", {kFormatAddress, kArgumentsAddress});

    // The expected ending follows from the last run: after the fatal message the call must never
    // return, after the end run it must.
    const bool fatal = c.runs.back().kind == RunKind::fatal;
    EXPECT_EQ(recorded.stop.reason, fatal ? board::StopReason::halted : board::StopReason::returned)
        << board::stop_reason_name(recorded.stop.reason) << " at 0x" << std::hex
        << recorded.stop.pc;
    EXPECT_EQ(recorded.runs.size(), c.runs.size()) << "runs handed over: " << listed(recorded.runs);
    // Empty until the first field of this format, so fields are compared within one call and not
    // from one call to the next.
    std::optional<uint32_t> work_buffer;
    for (size_t i = 0; i < std::min(c.runs.size(), recorded.runs.size()); ++i) {
      const ExpectedRun& expected = c.runs[i];
      const EmitCall& run = recorded.runs[i];
      SCOPED_TRACE("run " + std::to_string(i) + ", " + kind_name(expected.kind) + " \"" +
                   escaped(expected.bytes) + "\"");
      EXPECT_EQ(run.context, 0u);
      EXPECT_EQ(run.length, static_cast<int32_t>(expected.bytes.size()));
      EXPECT_LE(run.length, static_cast<int32_t>(kRunLimit));
      EXPECT_EQ(escaped(run.bytes), escaped(expected.bytes));
      switch (expected.kind) {
        case RunKind::literal:
          // Equal text is not enough: the "/" of "%d/%d" must be handed over from kFormatAddress +
          // 2, which rules out a copy made elsewhere.
          EXPECT_EQ(run.address, kFormatAddress + expected.offset) << "not where it stands";
          break;
        case RunKind::end:
          EXPECT_EQ(run.address, empty_text);
          break;
        case RunKind::fatal:
          EXPECT_EQ(run.address, fatal_text);
          break;
        case RunKind::field:
          // With the check below, this puts the start of the buffer between sp - 512 and sp - 256,
          // so that all 256 bytes lie under the caller's stack pointer even when the field is
          // short.
          EXPECT_GE(run.address, kStackPointer - kStackAllowance);
          EXPECT_LE(run.address + kRunLimit, kStackPointer) << "the work buffer is not below sp";
          if (work_buffer) {
            EXPECT_EQ(run.address, *work_buffer) << "one work buffer per call";
          }
          work_buffer = run.address;
          break;
      }
    }

    EXPECT_EQ(board().watch_hits(past_nul), 0u) << "read beyond the format's NUL";
    // Only the addresses are kept. Comparing the whole list catches a word that is skipped, read
    // twice, read out of order or read in several pieces, which a count of hits could not tell
    // apart.
    std::vector<uint32_t> words_read;
    for (const board::MemoryAccess& access : board().memory_accesses()) {
      if (access.watch == arguments) words_read.push_back(access.address);
    }
    std::vector<uint32_t> words_expected;
    // Two words taken must give exactly kArgumentsAddress and kArgumentsAddress + 4; with none
    // taken, any read of the area fails.
    for (uint32_t i = 0; i < c.words_taken; ++i) {
      words_expected.push_back(kArgumentsAddress + 4 * i);
    }
    EXPECT_EQ(words_read, words_expected) << "each word taken is read once, in order";
    // The window past the NUL moves with the format's length, so both watches are dropped here and
    // set afresh for the next case.
    board().unwatch(past_nul);
    board().unwatch(arguments);
  }
}

}  // namespace
}  // namespace marlune::console_test
