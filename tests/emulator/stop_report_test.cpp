// The line marlune-boot prints for each way a run can end: every stop reason in its own words,
// a return never as a CPU exception, each one as the loader's and as the kernel's; the count is
// the budget that reaches the stop (the whole boot's, a faulting instruction's own included).
#include "emulator/stop_report.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marlune::testing {
namespace {

using board::Stop;
using board::StopReason;

// One row of the table: a Stop and the three texts and numbers handed to describe_stop with it,
// then the sentence expected back. The reasons come in pairs, one row with an empty who and one
// for the kernel.
struct StopCase {
  const char* name;
  Stop stop;
  // Words that replace "stopped" when the stop address is the awaited entry. With "kernel entered"
  // the line reads "kernel entered at 0x80001000" and has no arrival; left empty, the same reason
  // reads "stopped at ... (arrival 2)".
  const char* entered;
  // Empty for the loader, "the kernel " with its trailing space for the kernel. It does more than
  // add a prefix: "CPU exception at" turns into "the kernel raised a CPU exception at", and lines
  // with a count gain "N of them the kernel's".
  const char* who;
  std::uint64_t earlier;  // instructions before the run: the loader's, for the kernel's
  const char* line;
};

// Builds a Stop from the parts shared by all the rows. Fields not set here keep their defaults, so
// a row without a cause, arrival or fault address also checks that the line leaves that part out.
Stop stop_of(StopReason reason, std::uint32_t pc, std::uint64_t instructions) {
  Stop stop{reason, pc};
  stop.instructions = instructions;
  return stop;
}

// This helper and the two below take the Stop by value and return the changed copy, so calls can
// be nested inside a table row without touching another row.
Stop with_arrival(Stop stop, std::uint32_t arrival) {
  stop.arrival = arrival;
  return stop;
}

Stop with_cause(Stop stop, const char* cause) {
  stop.cause = cause;
  return stop;
}

// Leads to the "(address 0x84000000)" part of an exception line. The kernel_exception row does not
// call this and expects the cause to be followed directly by "after".
Stop with_fault(Stop stop, std::uint32_t address) {
  stop.fault_address = address;
  return stop;
}

// GoogleTest finds this overload through the namespace of StopCase, so the two must stay in the
// same one. Without it a failing row would be shown as raw bytes, mostly pointer values, instead
// of its name.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopReport : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopReport, SaysHowTheRunEnded) {
  const StopCase& c = GetParam();
  // 1000 is the budget of the whole boot in all rows, and shows up only in the lines for an
  // exhausted budget. In kernel_budget the kernel ran 131 instructions after the loader's 869,
  // which makes up exactly that 1000.
  EXPECT_EQ(board::describe_stop(c.stop, 1000, c.entered, c.who, c.earlier), c.line);
}

// Totals are earlier plus the run's own count: 869 + 4 gives 873 for kernel_stop_at. An exception
// adds one for the faulting instruction, so 7 becomes 8, and the kernel's 4 become 5 of 869 + 5 =
// 874. A call that was never started has no count in its line. The lambda at the end turns the
// row's name into the test's name, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Reasons, StopReport,
    ::testing::Values(
        StopCase{"kernel_entered", stop_of(StopReason::stop_address, 0x80001000, 1234),
                 "kernel entered", "", 0, "kernel entered at 0x80001000 after 1234 instructions"},
        StopCase{"stop_at", with_arrival(stop_of(StopReason::stop_address, 0x80001010, 4), 2), "",
                 "", 0, "stopped at 0x80001010 (arrival 2) after 4 instructions"},
        StopCase{"kernel_stop_at",
                 with_arrival(stop_of(StopReason::stop_address, 0x80001010, 4), 2), "",
                 "the kernel ", 869,
                 "the kernel stopped at 0x80001010 (arrival 2) after 873 instructions, 4 of them "
                 "the kernel's"},
        StopCase{"halted", with_cause(stop_of(StopReason::halted, 0x80001000, 2), "endless loop"),
                 "", "", 0, "halted at 0x80001000 (endless loop) after 2 instructions"},
        StopCase{"kernel_halted",
                 with_cause(stop_of(StopReason::halted, 0x80001008, 2), "endless loop"), "",
                 "the kernel ", 2,
                 "the kernel halted at 0x80001008 (endless loop) after 4 instructions, 2 of them "
                 "the kernel's"},
        StopCase{"budget", stop_of(StopReason::budget_exhausted, 0x80001004, 1000), "", "", 0,
                 "instruction budget of 1000 exhausted at 0x80001004"},
        StopCase{"kernel_budget", stop_of(StopReason::budget_exhausted, 0x80001004, 131), "",
                 "the kernel ", 869,
                 "the kernel exhausted the instruction budget of 1000 at 0x80001004"},
        StopCase{"exception_with_address",
                 with_fault(with_cause(stop_of(StopReason::exception, 0x82000010, 7),
                                       "write to unmapped memory"),
                            0x84000000),
                 "", "", 0,
                 "CPU exception at 0x82000010: write to unmapped memory (address 0x84000000) "
                 "after 8 instructions"},
        StopCase{"kernel_exception",
                 with_cause(stop_of(StopReason::exception, 0x80001010, 4), "break"), "",
                 "the kernel ", 869,
                 "the kernel raised a CPU exception at 0x80001010: break after 874 instructions, "
                 "5 of them the kernel's"},
        StopCase{"returned", stop_of(StopReason::returned, 0x80000FF0, 12), "", "", 0,
                 "returned to 0x80000ff0 after 12 instructions"},
        StopCase{"kernel_returned", stop_of(StopReason::returned, 0x80000FF0, 12), "",
                 "the kernel ", 869,
                 "the kernel returned to 0x80000ff0 after 881 instructions, 12 of them the "
                 "kernel's"},
        StopCase{"argument_not_stored",
                 with_cause(stop_of(StopReason::argument_not_stored, 0x82000000, 0),
                            "argument 5 cannot be stored: not in RAM"),
                 "", "", 0,
                 "call of 0x82000000 not started: argument 5 cannot be stored: not in RAM"},
        StopCase{"kernel_argument_not_stored",
                 with_cause(stop_of(StopReason::argument_not_stored, 0x82000000, 0),
                            "argument 5 cannot be stored: not in RAM"),
                 "", "the kernel ", 869,
                 "the kernel was not called at 0x82000000: argument 5 cannot be stored: not in "
                 "RAM"},
        StopCase{"emulator_stopped",
                 with_cause(stop_of(StopReason::emulator_stopped, 0x80001000, 3),
                            "the emulator ended the run without a reason"),
                 "", "", 0,
                 "emulator stopped at 0x80001000 for no reason of the program's: the emulator "
                 "ended the run without a reason after 3 instructions"},
        StopCase{"kernel_emulator_stopped",
                 with_cause(stop_of(StopReason::emulator_stopped, 0x80001000, 3),
                            "the emulator ended the run without a reason"),
                 "", "the kernel ", 869,
                 "the emulator stopped the kernel at 0x80001000 for no reason of its own: the "
                 "emulator ended the run without a reason after 872 instructions, 3 of them the "
                 "kernel's"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marlune::testing
