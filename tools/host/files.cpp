#include "host/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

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

void OutputSet::add(std::string path, std::span<const uint8_t> bytes) {
  outputs_.push_back({std::move(path), bytes});
}

Result<void> OutputSet::commit() {
  // A target that is a folder would fail only at its rename, after others had replaced their
  // older files; refuse it before anything is written.
  for (const Output& output : outputs_) {
    struct stat info;
    if (::stat(output.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      return fail("%s: is a directory", output.path.c_str());
  }

  struct Temporary {
    std::string path;
    std::unique_ptr<RemoveOnSignal> guard;
  };
  std::vector<Temporary> temporaries;
  auto remove_temporaries = [&] {
    for (const Temporary& temporary : temporaries) ::unlink(temporary.path.c_str());
  };
  for (const Output& output : outputs_) {
    // Beside the target, so that the rename stays within one file system.
    std::string pattern = folder_of(output.path) + "/." + name_of(output.path) + ".tmp-XXXXXX";
    // Signals wait until the guard holds the file's name, so none can leave the file behind.
    std::optional<SignalsHeld> held(std::in_place);
    Descriptor fd(::mkstemp(pattern.data()));
    const int open_error = errno;
    if (fd.get() >= 0) temporaries.push_back({pattern, std::make_unique<RemoveOnSignal>(pattern)});
    held.reset();
    if (fd.get() < 0) {
      remove_temporaries();
      return fail("%s: cannot write: %s", output.path.c_str(), std::strerror(open_error));
    }
    // mkstemp makes the file 0600; an output gets the mode a newly created file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd.get(), 0666 & ~mask);
    Result<void> written = write_all(fd.get(), output.path, output.bytes);
    const int close_error = fd.close();
    if (!written || close_error != 0) {
      remove_temporaries();
      if (!written) return written;
      return fail("%s: cannot write: %s", output.path.c_str(), std::strerror(close_error));
    }
  }
  // A signal waits until every rename is done, so that it cannot cut the set in half.
  const SignalsHeld held;
  for (size_t i = 0; i < outputs_.size(); ++i) {
    if (::rename(temporaries[i].path.c_str(), outputs_[i].path.c_str()) != 0) {
      const int error = errno;
      remove_temporaries();
      return fail("%s: cannot write: %s", outputs_[i].path.c_str(), std::strerror(error));
    }
  }
  return {};
}

}  // namespace marlune::host
