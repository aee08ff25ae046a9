/*
 * Passes each text as console_printf's format with no arguments, then spins without returning.
 */
#include "loader/halt.h"

#include "console/console.h"
#include "loader/messages.h"

extern "C" [[noreturn]] void system_halt(const char* first, const char* second) {
  console_printf(first);
  if (second) console_printf(second);
  console_printf(marlune::messages::kSystemHalted);
  for (;;) {
  }
}
