// Placeholder until the console is built: prints nothing.
#include "console/console.h"
extern "C" void console_printf(const char*, ...) {}
