#include "emulator/stop_report.hpp"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace marlune::board {
namespace {

[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...) {
  char text[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

}  // namespace

std::string describe_stop(const Stop& stop, std::uint64_t budget, std::string_view entered,
                          std::string_view who_view) {
  const std::string who(who_view);
  const std::string after = format(" after %" PRIu64 " instructions", stop.instructions);
  switch (stop.reason) {
    case StopReason::stop_address:
      if (!entered.empty()) {
        return std::string(entered) + format(" at 0x%08" PRIx32, stop.pc) + after;
      }
      return who + format("stopped at 0x%08" PRIx32 " (arrival %" PRIu32 ")", stop.pc, stop.arrival) +
             after;
    case StopReason::halted:
      return who + format("halted at 0x%08" PRIx32 " (", stop.pc) + stop.cause + ")" + after;
    case StopReason::budget_exhausted:
      return (who.empty() ? "" : "the kernel's ") +
             format("instruction budget of %" PRIu64 " exhausted at 0x%08" PRIx32, budget, stop.pc);
    case StopReason::exception: {
      std::string line = who + format("CPU exception at 0x%08" PRIx32 ": ", stop.pc) + stop.cause;
      if (stop.fault_address) line += format(" (address 0x%08" PRIx32 ")", *stop.fault_address);
      return line + after;
    }
    case StopReason::returned:
      return who + format("returned to 0x%08" PRIx32, stop.pc) + after;
    case StopReason::argument_not_stored:
      return who + format("call of 0x%08" PRIx32 " not started: ", stop.pc) + stop.cause;
    case StopReason::emulator_stopped:
      return who + format("emulator stopped at 0x%08" PRIx32 " for no reason of the program's: ",
                          stop.pc) +
             stop.cause + after;
  }
  return who + "stopped for an unknown reason" + after;
}

}  // namespace marlune::board
