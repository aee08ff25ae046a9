/*
 * Puts a finished run into one line of text. The part about the instruction count is built first,
 * because most outcomes end with it; the stop reason then picks the words before it. Each outcome
 * has to read well both with a named subject and without one, which is why the subject is kept in
 * two forms, with and without its trailing space.
 */
#include "emulator/stop_report.hpp"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace marlune::board {
namespace {

[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...) {
  // Output past 511 characters is cut. Text of unknown length, such as the cause, is therefore
  // joined on as a string by the callers and does not pass through here.
  char text[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

}  // namespace

std::string describe_stop(const Stop& stop, std::uint64_t budget, std::string_view entered,
                          std::string_view who_view, std::uint64_t earlier) {
  const std::string who(who_view);
  // "the kernel", for the words where the subject does not come first.
  const std::string subject = who.empty() || who.back() != ' ' ? who : who.substr(0, who.size() - 1);
  // An exception at count 10 gives 11 here; with 90 earlier instructions the line says "after 101
  // instructions, 11 of them the kernel's".
  const std::uint64_t own = stop.instructions + (stop.reason == StopReason::exception ? 1 : 0);
  std::string after = format(" after %" PRIu64 " instructions", earlier + own);
  if (!who.empty()) after += format(", %" PRIu64 " of them ", own) + subject + "'s";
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
      // The budget is itself the count in these two lines, so the shared ending is left off.
      if (who.empty()) {
        return format("instruction budget of %" PRIu64 " exhausted at 0x%08" PRIx32, budget,
                      stop.pc);
      }
      return who + format("exhausted the instruction budget of %" PRIu64 " at 0x%08" PRIx32, budget,
                          stop.pc);
    case StopReason::exception: {
      std::string line = who + (who.empty() ? "" : "raised a ") +
                         format("CPU exception at 0x%08" PRIx32 ": ", stop.pc) + stop.cause;
      if (stop.fault_address) line += format(" (address 0x%08" PRIx32 ")", *stop.fault_address);
      return line + after;
    }
    case StopReason::returned:
      return who + format("returned to 0x%08" PRIx32, stop.pc) + after;
    case StopReason::argument_not_stored:
      // A call that was not started has no run to count, so only the cause follows.
      if (who.empty()) return format("call of 0x%08" PRIx32 " not started: ", stop.pc) + stop.cause;
      return who + format("was not called at 0x%08" PRIx32 ": ", stop.pc) + stop.cause;
    case StopReason::emulator_stopped:
      if (who.empty()) {
        return format("emulator stopped at 0x%08" PRIx32 " for no reason of the program's: ",
                      stop.pc) +
               stop.cause + after;
      }
      return "the emulator stopped " + subject +
             format(" at 0x%08" PRIx32 " for no reason of its own: ", stop.pc) + stop.cause + after;
  }
  // Reached only when the reason is none of the values handled above.
  return who + "stopped for an unknown reason" + after;
}

}  // namespace marlune::board
