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

constexpr int kSignals[] = {SIGINT, SIGTERM};
constexpr int kMaxFolderDepth = 16;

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
  sigemptyset(&action.sa_mask);
  for (int signal_number : kSignals) sigaddset(&action.sa_mask, signal_number);
  action.sa_flags = SA_RESTART;
  for (int signal_number : kSignals) {
    struct sigaction previous {};
    sigaction(signal_number, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;  // e.g. SIGINT of a background job
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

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
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace marlune::host
