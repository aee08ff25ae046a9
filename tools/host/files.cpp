#include "host/files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "host/remove_on_signal.hpp"

namespace marlune::host {
namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a write error reported at close is seen; 0 or an errno value.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

Failure too_large(const std::string& path, uint64_t max_size) {
  return fail("%s: larger than %llu bytes, more than this tool can use", path.c_str(),
              static_cast<unsigned long long>(max_size));
}

Result<void> write_all(int fd, const std::string& path, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("%s: cannot write: %s", path.c_str(), std::strerror(errno));
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr int kMaxLinkHops = 40;  // the kernel's own limit

// How an output is written.
enum class Way {
  replace,  // a plain file: a temporary beside it is renamed over it
  create,   // nothing there yet: a temporary is renamed to the name
  stream,   // a device, FIFO or socket: written straight into
};

struct Destination {
  Way way;
  std::string path;       // the name the links finally lead to; for a stream, the output's own
  bool truncate = false;  // a stream that is a plain file, reached through a link in /proc
};

// The name that a chain of symbolic links starting at `path` ends in, which need not exist.
Result<std::string> final_name(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
    struct stat info;
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) return current;
      return fail("%s: cannot write: %s", path.c_str(), std::strerror(errno));
    }
    if (!S_ISLNK(info.st_mode)) return current;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(current.c_str(), target, sizeof target);
    if (length < 0) return fail("%s: cannot write: %s", path.c_str(), std::strerror(errno));
    if (static_cast<size_t>(length) == sizeof target)
      return fail("%s: cannot write: %s", path.c_str(), std::strerror(ENAMETOOLONG));
    const std::string next(target, static_cast<size_t>(length));
    current = next.starts_with('/') ? next : folder_of(current) + "/" + next;
  }
  return fail("%s: cannot write: %s", path.c_str(), std::strerror(ELOOP));
}

Result<Destination> destination_of(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return fail("%s: cannot write: %s", path.c_str(), std::strerror(errno));
    Result<std::string> final = final_name(path);
    if (!final) return Failure{final.error()};
    return Destination{Way::create, std::move(*final)};
  }
  if (S_ISDIR(info.st_mode)) return fail("%s: is a directory", path.c_str());
  if (!S_ISREG(info.st_mode)) return Destination{Way::stream, path};
  Result<std::string> final = final_name(path);
  if (!final) return Failure{final.error()};
  // A name that does not lead back to the file (an open file reached through /proc, say) can
  // only be written through.
  if (file_id(*final) != FileId{info.st_dev, info.st_ino}) return Destination{Way::stream, path, true};
  return Destination{Way::replace, std::move(*final)};
}

// A pattern for a file of the set's own beside `path`: ".NAME.ROLE-XXXXXX", with NAME cut short
// where the whole would pass the folder's limit, so that a valid output name never makes an
// invalid one.
std::string beside(const std::string& path, const char* role) {
  const std::string folder = folder_of(path);
  long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = NAME_MAX;
  const std::string decoration = std::string(".") + role + "-XXXXXX";
  const size_t limit = static_cast<size_t>(name_max);
  const size_t room = limit > decoration.size() + 1 ? limit - decoration.size() - 1 : 0;
  return folder + "/." + name_of(path).substr(0, room) + decoration;
}

// Puts new letters in place of a pattern's last six characters.
void fill_unique_suffix(std::string& pattern) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static uint64_t counter = 0;
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits))
    bits = (uint64_t{static_cast<uint32_t>(::getpid())} << 32) ^ ++counter ^ uint64_t(::time(nullptr));
  for (size_t i = pattern.size() - 6; i < pattern.size(); ++i) {
    pattern[i] = kLetters[bits % (sizeof kLetters - 1)];
    bits /= sizeof kLetters - 1;
  }
}

// A file of the set's own beside an output: removed by a fatal signal, and when it goes out of
// scope, unless it was let go.
class OwnFile {
 public:
  OwnFile() = default;
  explicit OwnFile(std::string path)
      : path(std::move(path)), guard_(std::make_unique<RemoveOnSignal>(this->path)) {}
  OwnFile(OwnFile&& other) noexcept
      : path(std::exchange(other.path, {})), guard_(std::move(other.guard_)) {}
  OwnFile& operator=(OwnFile&& other) noexcept {
    if (this != &other) {
      remove();
      path = std::exchange(other.path, {});
      guard_ = std::move(other.guard_);
    }
    return *this;
  }
  ~OwnFile() { remove(); }

  void remove() {
    if (!path.empty()) ::unlink(path.c_str());
    let_go();
  }
  // Its name now belongs to an output, or it must outlive the set.
  void let_go() {
    path.clear();
    guard_.reset();
  }
  bool empty() const { return path.empty(); }

  std::string path;

 private:
  std::unique_ptr<RemoveOnSignal> guard_;
};

struct Planned {
  std::string path;  // as the caller named it
  std::span<const uint8_t> bytes;
  Destination to;
  OwnFile temporary;  // the new bytes, until renamed to the destination
  OwnFile older;      // the older file's second name (or copy), until the set is done
  bool renamed = false;
};

// Makes a file from a pattern ending in XXXXXX, guarded before a signal can come.
Result<std::pair<OwnFile, Descriptor>> make_own_file(std::string pattern, const std::string& output) {
  const SignalsHeld held;
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return fail("%s: cannot write: %s", output.c_str(), std::strerror(errno));
  return std::pair<OwnFile, Descriptor>(OwnFile(std::move(pattern)), Descriptor(fd));
}

Result<void> flush_and_close(Descriptor& fd, const std::string& output) {
  if (::fsync(fd.get()) != 0) return fail("%s: cannot write: %s", output.c_str(), std::strerror(errno));
  if (const int error = fd.close(); error != 0)
    return fail("%s: cannot write: %s", output.c_str(), std::strerror(error));
  return {};
}

// The new bytes in a temporary beside the destination, on the disk before any rename, so that
// a crash of the machine leaves each output whole, old or new.
Result<void> write_temporary(Planned& p) {
  auto made = make_own_file(beside(p.to.path, "tmp"), p.path);
  if (!made) return Failure{made.error()};
  p.temporary = std::move(made->first);
  Descriptor& fd = made->second;
  // mkstemp makes the file 0600; an output gets the mode a newly created file would get.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd.get(), 0666 & ~mask);
  if (Result<void> written = write_all(fd.get(), p.path, p.bytes); !written) return written;
  return flush_and_close(fd, p.path);
}

// A copy of the older file, where its file system has no second names (FAT has none).
Result<void> copy_older(Planned& p) {
  const auto refuse = [&](int error) {
    return fail("%s: cannot keep the older file while the outputs are written: %s", p.path.c_str(),
                std::strerror(error));
  };
  Descriptor from(::open(p.to.path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (from.get() < 0 || ::fstat(from.get(), &info) != 0) return refuse(errno);
  auto made = make_own_file(beside(p.to.path, "old"), p.path);
  if (!made) return Failure{made.error()};
  p.older = std::move(made->first);
  Descriptor& to = made->second;
  uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(from.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(errno);
    if (n == 0) break;
    if (Result<void> written = write_all(to.get(), p.path, {chunk, static_cast<size_t>(n)}); !written)
      return written;
  }
  ::fchmod(to.get(), info.st_mode & 07777);
  return flush_and_close(to, p.path);
}

// Keeps the older file under a second name beside it, so that a failed rename after this one
// can put it back exactly as it was.
Result<void> keep_older(Planned& p, const OutputSet::FileCalls::Call& link) {
  std::string pattern = beside(p.to.path, "old");
  {
    const SignalsHeld held;
    for (int attempt = 0; attempt < 100; ++attempt) {
      fill_unique_suffix(pattern);
      if (link(p.to.path.c_str(), pattern.c_str()) == 0) {
        p.older = OwnFile(pattern);
        return {};
      }
      if (errno != EEXIST) break;
    }
  }
  return copy_older(p);
}

// A socket has no open(): it is connected to instead.
int connect_socket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

Result<void> write_stream(const Planned& p) {
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (p.to.truncate ? O_TRUNC : 0);
  int opened = ::open(p.to.path.c_str(), flags);
  struct stat info;
  if (opened < 0 && errno == ENXIO && ::stat(p.to.path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
    opened = connect_socket(p.to.path);
  Descriptor fd(opened);
  if (fd.get() < 0) return fail("%s: cannot write: %s", p.path.c_str(), std::strerror(errno));
  if (Result<void> written = write_all(fd.get(), p.path, p.bytes); !written) return written;
  if (const int error = fd.close(); error != 0)
    return fail("%s: cannot write: %s", p.path.c_str(), std::strerror(error));
  return {};
}

// After a failed rename: puts every older file already replaced back under its name, and
// removes a new file where there was none. What cannot be put back is kept and said.
std::string roll_back(std::vector<Planned>& plan) {
  std::string said;
  for (auto p = plan.rbegin(); p != plan.rend(); ++p) {
    if (!p->renamed) continue;
    if (p->to.way == Way::create || p->older.empty()) {
      ::unlink(p->to.path.c_str());
      continue;
    }
    if (::rename(p->older.path.c_str(), p->to.path.c_str()) == 0) {
      p->older.let_go();
      continue;
    }
    said += "; " + p->path + " could not be put back (" + std::strerror(errno) +
            "): its older file is kept as " + p->older.path;
    p->older.let_go();
  }
  return said;
}
}  // namespace

Result<std::vector<uint8_t>> read_file(const std::string& path, uint64_t max_size) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail("%s: cannot read: %s", path.c_str(), std::strerror(errno));
  struct stat info;
  if (::fstat(fd.get(), &info) != 0)
    return fail("%s: cannot read: %s", path.c_str(), std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return fail("%s: is a directory", path.c_str());
  const bool sized = S_ISREG(info.st_mode);
  if (sized && static_cast<uint64_t>(info.st_size) > max_size) return too_large(path, max_size);

  std::vector<uint8_t> bytes;
  if (sized) bytes.reserve(static_cast<size_t>(info.st_size));
  uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("%s: cannot read: %s", path.c_str(), std::strerror(errno));
    if (n == 0) break;
    // A device or pipe, or a file that grows while it is read, is refused once it passes max.
    if (bytes.size() + static_cast<size_t>(n) > max_size) return too_large(path, max_size);
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

Result<void> write_file(const std::string& path, std::span<const uint8_t> bytes) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return fail("%s: cannot write: %s", path.c_str(), std::strerror(errno));
  if (Result<void> written = write_all(fd.get(), path, bytes); !written) return written;
  if (const int error = fd.close(); error != 0)
    return fail("%s: cannot write: %s", path.c_str(), std::strerror(error));
  return {};
}

std::optional<FileId> file_id(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

bool same_file(const std::string& a, const std::string& b) {
  const std::optional<FileId> id_a = file_id(a), id_b = file_id(b);
  if (id_a || id_b) return id_a == id_b;
  std::error_code ignored;
  return std::filesystem::weakly_canonical(a, ignored) == std::filesystem::weakly_canonical(b, ignored);
}

void OutputSet::add(std::string path, std::span<const uint8_t> bytes) {
  outputs_.push_back({std::move(path), bytes});
}

Result<void> OutputSet::commit() {
  std::vector<Planned> plan;
  plan.reserve(outputs_.size());
  for (const Output& output : outputs_) {
    Result<Destination> to = destination_of(output.path);
    if (!to) return Failure{to.error()};
    for (const Planned& earlier : plan) {
      if (same_file(earlier.to.path, to->path))
        return fail("%s: the same file as the output %s", output.path.c_str(), earlier.path.c_str());
    }
    plan.push_back({output.path, output.bytes, std::move(*to), {}, {}, false});
  }

  // Everything that can fail without touching an older file comes first: the new files, a
  // second name for each older one that a later rename could still have to put back, and the
  // outputs that are written straight into.
  const Planned* last_renamed = nullptr;
  for (const Planned& p : plan)
    if (p.to.way != Way::stream) last_renamed = &p;
  for (Planned& p : plan) {
    if (p.to.way == Way::stream) continue;
    if (Result<void> written = write_temporary(p); !written) return written;
  }
  for (Planned& p : plan) {
    if (p.to.way != Way::replace || &p == last_renamed) continue;
    if (Result<void> kept = keep_older(p, calls_.link); !kept) return kept;
  }
  for (Planned& p : plan) {
    if (p.to.way != Way::stream) continue;
    if (Result<void> written = write_stream(p); !written) return written;
  }

  // A signal waits until every rename is done, so that it cannot cut the set in half.
  const SignalsHeld held;
  for (Planned& p : plan) {
    if (p.to.way == Way::stream) continue;
    if (calls_.rename(p.temporary.path.c_str(), p.to.path.c_str()) != 0) {
      const int error = errno;
      std::string message = p.path + ": cannot write: " + std::strerror(error);
      return Failure{message + roll_back(plan)};
    }
    p.temporary.let_go();
    p.renamed = true;
  }
  for (Planned& p : plan) p.older.remove();
  return {};
}

}  // namespace marlune::host
