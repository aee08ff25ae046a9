// Leaves nothing behind when the process is ended by a signal: a scratch folder or a temporary
// output file is removed before the signal's default action ends the process.
#pragma once

#include <csignal>
#include <string>

namespace marlune::host {

// The signals this covers: every one whose default action ends the process and that a process
// can catch (SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGUSR1, SIGXCPU, the real-time ones and
// the rest of that kind, the faults SIGSEGV, SIGBUS, SIGABRT... included).
const sigset_t& fatal_signals();

// While it lives, any of fatal_signals() removes `path` (a file, or a folder with everything in
// it) and then ends the process as the signal's default action would. The handler is installed
// on the first registration, for each signal whose action is still the default: a signal the
// process ignores stays ignored, and one it handles itself keeps its handler. Up to kCapacity
// paths of fewer than kMaxPathBytes bytes are guarded at once; a path beyond that is left
// unguarded. A guard belongs to the process that made it: a child made by fork leaves it alone.
// Destroying it only ends the guard: removing the path in the normal course is the owner's job.
class RemoveOnSignal {
 public:
  static constexpr int kCapacity = 64;
  static constexpr int kMaxPathBytes = 4096;

  explicit RemoveOnSignal(const std::string& path);
  ~RemoveOnSignal();
  RemoveOnSignal(RemoveOnSignal&& other) noexcept;
  RemoveOnSignal& operator=(RemoveOnSignal&& other) noexcept;
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

  // False when the table was full or the path too long.
  bool guarded() const { return slot_ >= 0; }

 private:
  void release();

  int slot_ = -1;
};

// The fatal signals wait while it lives, so that a path is never made and left unguarded, and a
// set of renames is never cut in half; one that came meanwhile is taken when it ends. The
// faults that an instruction raises (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS) are not
// held: held, they would end the process at once, handler or not.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace marlune::host
