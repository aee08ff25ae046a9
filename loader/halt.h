// The end of every failed boot.
#pragma once

extern "C" {
// Prints `first`, then `second` unless it is null, then "\nSystem halted!\n", and loops for
// ever: no retry, no reset, no return. Interrupts stay off, so only a reset ends the loop.
[[noreturn]] void system_halt(const char* first, const char* second);
}
