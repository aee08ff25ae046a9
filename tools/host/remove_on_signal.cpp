#include "host/remove_on_signal.hpp"

#include <pthread.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

namespace marlune::host {
namespace {

// The table the handler reads. `taken` is only touched under the mutex; `armed` tells the
// handler that `path` and `owner` are complete. A child made by fork inherits the table but
// not the guards: its signals leave its parent's paths alone.
struct Slot {
  bool taken = false;
  std::atomic<bool> armed{false};
  pid_t owner = 0;
  char path[RemoveOnSignal::kMaxPathBytes];
};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads `armed`");

Slot slots[RemoveOnSignal::kCapacity];
std::mutex slots_mutex;
bool handler_installed = false;

// Every signal whose default action ends the process and that can be caught; the real-time
// ones (from SIGRTMIN, which the C library fixes at run time) are added to these.
constexpr int kFixedFatalSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,
                                      SIGBUS,  SIGFPE,    SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,
                                      SIGALRM, SIGTERM,   SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                      SIGPROF, SIGIO,     SIGPWR,  SIGSYS};
// Raised by an instruction: blocked, the kernel ends the process at once, so they are never held.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};
constexpr int kMaxFolderDepth = 16;

sigset_t make_fatal_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kFixedFatalSignals) sigaddset(&set, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
    sigaddset(&set, signal_number);
  return set;
}

sigset_t make_held_signals() {
  sigset_t set = fatal_signals();
  for (int signal_number : kFaultSignals) sigdelset(&set, signal_number);
  return set;
}

// One entry of getdents64's buffer; readdir would allocate, which a handler must not.
struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes everything inside the open folder `folder`, sub-folders down to kMaxFolderDepth.
// Async-signal-safe: system calls only. Entries are listed again after a pass that removed
// any, since a listing need not survive removals made while it is read.
void empty_folder(int folder, int depth) {
  alignas(LinuxDirent64) char buffer[1024];
  bool removed_any = true;
  while (removed_any) {
    removed_any = false;
    if (lseek(folder, 0, SEEK_SET) < 0) return;
    for (;;) {
      const long length = syscall(SYS_getdents64, folder, buffer, sizeof buffer);
      if (length <= 0) break;
      for (long at = 0; at < length;) {
        const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
        at += entry->d_reclen;
        if (is_dot_or_dot_dot(entry->d_name)) continue;
        if (unlinkat(folder, entry->d_name, 0) == 0) {
          removed_any = true;
          continue;
        }
        if (depth >= kMaxFolderDepth) continue;
        const int inner = openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) continue;
        empty_folder(inner, depth + 1);
        close(inner);
        if (unlinkat(folder, entry->d_name, AT_REMOVEDIR) == 0) removed_any = true;
      }
    }
  }
}

void remove_path(const char* path) {
  if (unlink(path) == 0 || errno == ENOENT) return;
  const int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  empty_folder(folder, 0);
  close(folder);
  rmdir(path);
}

void on_signal(int signal_number) {
  const int saved_errno = errno;
  const pid_t self = getpid();
  for (Slot& slot : slots)
    if (slot.armed.load(std::memory_order_acquire) && slot.owner == self) remove_path(slot.path);
  // The signal is blocked while this runs: raised again, it ends the process the default way
  // as soon as the handler returns.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
  errno = saved_errno;
}

// Called with slots_mutex held.
void install_handler() {
  if (handler_installed) return;
  handler_installed = true;
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_mask = fatal_signals();  // a second signal waits until the first one's removals end
  action.sa_flags = SA_RESTART;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&fatal_signals(), signal_number) != 1) continue;
    // Only where the default would end the process: SIGINT of a background job stays ignored,
    // and a handler of the program's own (or a sanitizer's, for SIGSEGV) stays in charge.
    struct sigaction previous {};
    if (sigaction(signal_number, nullptr, &previous) != 0) continue;
    if ((previous.sa_flags & SA_SIGINFO) || previous.sa_handler != SIG_DFL) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

const sigset_t& fatal_signals() {
  static const sigset_t set = make_fatal_signals();
  return set;
}

RemoveOnSignal::RemoveOnSignal(const std::string& path) {
  if (path.empty() || path.size() >= kMaxPathBytes) return;
  std::lock_guard lock(slots_mutex);
  install_handler();
  for (int i = 0; i < kCapacity; ++i) {
    if (slots[i].taken) continue;
    slots[i].taken = true;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].owner = getpid();
    slots[i].armed.store(true, std::memory_order_release);
    slot_ = i;
    return;
  }
}

RemoveOnSignal::~RemoveOnSignal() { release(); }

RemoveOnSignal::RemoveOnSignal(RemoveOnSignal&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }

RemoveOnSignal& RemoveOnSignal::operator=(RemoveOnSignal&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

void RemoveOnSignal::release() {
  if (slot_ < 0) return;
  std::lock_guard lock(slots_mutex);
  slots[slot_].armed.store(false, std::memory_order_release);
  slots[slot_].taken = false;
  slot_ = -1;
}

SignalsHeld::SignalsHeld() {
  static const sigset_t held = make_held_signals();
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace marlune::host
