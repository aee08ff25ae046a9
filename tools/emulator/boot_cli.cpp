// marlune-boot: boots an image file on the emulated board and reports how the run ended.
//
// The console output (the bytes the UART puts on the wire) goes to stdout as it is produced; a
// line saying how the run stopped goes to stderr. Its count is the budget that reaches that
// stop (see describe_stop). Exit status: 0 kernel entered, 1 halted, 2 instruction budget
// exhausted, 3 CPU exception, --stop-at reached or the emulator stopping on its own, 64 usage
// error, 65 the image file cannot be read or is refused, 74 stdout could not be written (told
// once the run is over, after its stop line).
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/board.hpp"
#include "emulator/stop_report.hpp"
#include "host/files.hpp"
#include "host/hex.hpp"
#include "host/numbers.hpp"
#include "start/link_map.h"
#include "start/mips_cpu.h"

namespace {

using marlune::board::Board;
using marlune::board::Stop;
using marlune::board::StopReason;

constexpr int kExitKernelEntered = 0;
constexpr int kExitHalted = 1;
constexpr int kExitBudget = 2;
constexpr int kExitExceptionOrStop = 3;
constexpr int kExitUsage = 64;
constexpr int kExitBadImage = 65;
constexpr int kExitOutputError = 74;  // EX_IOERR, beside the sysexits numbers above

constexpr std::uint32_t kDefaultKernelEntry = KERNEL_LOAD_ADDRESS;
constexpr std::uint64_t kDefaultBudget = 20'000'000'000;

constexpr const char* kUsage =
    "usage: marlune-boot [options] IMAGE_FILE\n"
    "Boots IMAGE_FILE (an ELF image file, loaded by the first-stage boot loader) on the\n"
    "emulated board; prints the console output on stdout and how the run ended on stderr.\n"
    "\n"
    "  --raw ADDR            IMAGE_FILE is a raw image: place it at ADDR and enter it there\n"
    "  --a0 .. --a3 VALUE    argument registers at entry (default 0)\n"
    "  --status VALUE        CP0 Status at entry (default 0x10000000)\n"
    "  --ram-size BYTES      RAM from physical 0 (default 64M): a non-zero multiple of 4K,\n"
    "                        at most 0x1E000000, where the UART's page begins\n"
    "  --budget N            run at most N instructions, the kernel's included\n"
    "                        (default 20000000000)\n"
    "  --stop-at ADDR[:N]    stop at the N-th arrival at ADDR (default N = 1); repeatable\n"
    "  --kernel-entry ADDR   the kernel's entry (default " MIPS_ASM_TEXT(KERNEL_LOAD_ADDRESS) "): the run ends when it is\n"
    "                        entered, i.e. at its 2nd arrival when the image is entered there\n"
    "  --run-kernel          once the kernel is entered, let it run on to its own stop\n"
    "  --regs                print the general registers at the stop, or with --run-kernel\n"
    "                        at the kernel's entry (stderr)\n"
    "  --quiet               do not print the console output\n"
    "Numbers are decimal or 0x-prefixed hexadecimal (never octal, no sign), optionally\n"
    "followed by K (times 1024) or M (times 1024 * 1024). Instructions are word-aligned,\n"
    "and so are the addresses of --stop-at and --kernel-entry.\n"
    "The count on a stop line is the budget that reaches that stop: the instructions from\n"
    "the image's entry, a CPU exception's own included (it was started); given as --budget,\n"
    "it ends the run the same way.\n"
    "Exit status: 0 kernel entered, 1 halted, 2 budget exhausted, 3 CPU exception,\n"
    "--stop-at reached or the emulator stopping on its own, 64 usage error, 65 bad image file,\n"
    "74 stdout could not be written (told after the run's stop line).\n";

struct StopAt {
  std::uint32_t address;
  std::uint32_t arrival;
};

struct Options {
  std::optional<std::string> image_path;
  std::optional<std::uint32_t> raw_address;
  std::uint32_t a[4] = {0, 0, 0, 0};
  std::optional<std::uint32_t> status;
  std::optional<std::uint32_t> ram_size;
  std::uint64_t budget = kDefaultBudget;
  std::vector<StopAt> stops;
  std::uint32_t kernel_entry = kDefaultKernelEntry;
  bool print_registers = false;
  bool run_kernel = false;
  bool quiet = false;
};

std::optional<std::uint32_t> parse_word(std::string_view text) {
  const auto value = marlune::host::parse_number(text, 0xFFFFFFFF);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "marlune-boot: %s\n%s", message.c_str(), kUsage);
  return kExitUsage;
}

// The options that take a value.
bool takes_value(std::string_view arg) {
  return arg == "--raw" || arg == "--status" || arg == "--ram-size" || arg == "--kernel-entry" ||
         arg == "--budget" || arg == "--stop-at" ||
         (arg.size() == 4 && arg.starts_with("--a") && arg[3] >= '0' && arg[3] <= '3');
}

// The first error in writing stdout: its errno, 0 while there is none.
int stdout_error = 0;

void note_stdout_error(int error) {
  if (stdout_error == 0) stdout_error = error != 0 ? error : EIO;
}

void flush_stdout() {
  if (std::fflush(stdout) != 0) note_stdout_error(errno);
}

// Flushes stdout and, when anything written there was lost, says so; returns whether it was.
bool stdout_failed() {
  flush_stdout();
  if (std::ferror(stdout)) note_stdout_error(0);
  if (stdout_error == 0) return false;
  std::fprintf(stderr, "marlune-boot: cannot write standard output: %s\n",
               std::strerror(stdout_error));
  return true;
}

// Parses argv into `options`; returns an exit status when the program should end now.
std::optional<int> parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      if (std::fputs(kUsage, stdout) == EOF) note_stdout_error(errno);
      return stdout_failed() ? kExitOutputError : 0;
    }
    if (arg == "--regs") {
      options.print_registers = true;
      continue;
    }
    if (arg == "--quiet") {
      options.quiet = true;
      continue;
    }
    if (arg == "--run-kernel") {
      options.run_kernel = true;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      if (!takes_value(arg)) return usage_error("unknown option " + std::string(arg));
      // No value starts with "--": what follows is the next option, not this one's value.
      if (i + 1 >= argc || std::string_view(argv[i + 1]).starts_with("--")) {
        return usage_error(std::string(arg) + " needs a value");
      }
      const std::string_view value = argv[++i];
      if (value.empty()) return usage_error(std::string(arg) + " needs a value, not an empty one");
      const auto bad_value = [&] {
        return usage_error("bad value '" + std::string(value) + "' for " + std::string(arg));
      };
      // No instruction starts at an address that is not word-aligned: it would never be reached.
      const auto unaligned = [&](std::uint32_t address) {
        return usage_error(std::string(arg) + " " + std::string(value) + ": " +
                           marlune::host::hex32(address) + " is not word-aligned, so never reached");
      };
      if (arg == "--budget") {
        const auto budget = marlune::host::parse_number(value, UINT64_MAX);
        if (!budget) return bad_value();
        options.budget = *budget;
      } else if (arg == "--stop-at") {
        const auto colon = value.find(':');
        const auto address = parse_word(value.substr(0, colon));
        const auto arrival = colon == std::string_view::npos ? std::optional<std::uint32_t>(1)
                                                             : parse_word(value.substr(colon + 1));
        if (!address || !arrival || *arrival == 0) return bad_value();
        if (*address % 4 != 0) return unaligned(*address);
        options.stops.push_back(StopAt{*address, *arrival});
      } else {
        const auto word = parse_word(value);
        if (!word) return bad_value();
        if (arg == "--raw") {
          options.raw_address = *word;
        } else if (arg == "--status") {
          options.status = *word;
        } else if (arg == "--ram-size") {
          options.ram_size = *word;
        } else if (arg == "--kernel-entry") {
          if (*word % 4 != 0) return unaligned(*word);
          options.kernel_entry = *word;
        } else {
          options.a[arg[3] - '0'] = *word;
        }
      }
      continue;
    }
    if (arg.empty()) return usage_error("the image file's name is empty");
    if (options.image_path) return usage_error("more than one image file given");
    options.image_path = std::string(arg);
  }
  if (!options.image_path) return usage_error("no image file given");
  return std::nullopt;
}

void print_registers(const Board& board) {
  for (unsigned n = 0; n < 32; ++n) {
    std::fprintf(stderr, "%4s %08" PRIx32 "%s", std::string(marlune::board::gpr_name(n)).c_str(),
                 board.gpr(n), n % 4 == 3 ? "\n" : "  ");
  }
  std::fprintf(stderr,
               "  pc %08" PRIx32 "    hi %08" PRIx32 "    lo %08" PRIx32 "  status %08" PRIx32 "\n",
               board.pc(), board.hi(), board.lo(), board.status());
}

// Prints how a run ended on stderr; `entered` names a stop that is the kernel's entry, `who`
// what was running ("the kernel " once it was entered) and `earlier` the instructions before.
void report_stop(const Stop& stop, std::uint64_t budget, const char* entered, const char* who = "",
                 std::uint64_t earlier = 0) {
  std::fprintf(
      stderr, "marlune-boot: %s\n",
      marlune::board::describe_stop(stop, budget, entered ? entered : "", who, earlier).c_str());
}

int exit_status_of(const Stop& stop, bool kernel_entered) {
  if (kernel_entered) return kExitKernelEntered;
  switch (stop.reason) {
    case StopReason::halted: return kExitHalted;
    case StopReason::budget_exhausted: return kExitBudget;
    default: return kExitExceptionOrStop;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const auto exit_status = parse_options(argc, argv, options)) return *exit_status;
  const std::string& image_path = *options.image_path;

  marlune::board::BoardConfig config;
  if (options.ram_size) config.ram_size = *options.ram_size;
  if (options.status) config.initial_status = *options.status;
  auto created = Board::create(config);
  if (!created) return usage_error(created.error());
  Board& board = **created;

  // Whatever the board loads must fit its RAM, so a larger file is refused before it is read.
  const auto image = marlune::host::read_file(image_path, config.ram_size);
  if (!image) {
    std::fprintf(stderr, "marlune-boot: %s\n", image.error().c_str());
    return kExitBadImage;
  }
  const auto loaded =
      options.raw_address ? board.load_raw(*image, *options.raw_address) : board.load_elf(*image);
  if (!loaded) {
    std::fprintf(stderr, "marlune-boot: %s: %s\n", image_path.c_str(), loaded.error().c_str());
    return kExitBadImage;
  }
  for (unsigned i = 0; i < 4; ++i) board.set_gpr(marlune::board::reg::a0 + i, options.a[i]);

  // Entered at the kernel's address, the loader arrives there once before the kernel does.
  const std::uint32_t kernel_arrival = board.pc() == options.kernel_entry ? 2 : 1;
  board.add_stop(options.kernel_entry, kernel_arrival);
  for (const StopAt& stop : options.stops) board.add_stop(stop.address, stop.arrival);
  if (!options.quiet) {
    board.set_console_listener([](char c) {
      if (std::fputc(c, stdout) == EOF) note_stdout_error(errno);
    });
  }

  Stop stop = board.run(options.budget);
  flush_stdout();
  const bool kernel_entered = stop.reason == StopReason::stop_address &&
                              stop.pc == options.kernel_entry && stop.arrival == kernel_arrival;
  report_stop(stop, options.budget, kernel_entered ? "kernel entered" : nullptr);
  const int status = exit_status_of(stop, kernel_entered);
  if (kernel_entered && options.run_kernel) {
    if (options.print_registers) print_registers(board);
    // One budget for the whole boot: the kernel has what the loader left.
    const std::uint64_t used = stop.instructions;
    stop = board.run(options.budget - used);
    flush_stdout();
    report_stop(stop, options.budget, nullptr, "the kernel ", used);
  } else if (options.print_registers) {
    print_registers(board);
  }
  return stdout_failed() ? kExitOutputError : status;
}
