// Reading and writing whole files, with every failure a message naming the path and the reason.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/result.hpp"

namespace marlune::host {

// Reads a whole file. Refuses, with a message naming the path and the reason ("is a
// directory", the errno text), anything that is not readable; refuses a file larger than
// max_size from its size before reading it, and a device or pipe (no size) once more than
// max_size bytes have come.
Result<std::vector<uint8_t>> read_file(const std::string& path, uint64_t max_size);

// Creates or truncates `path` and writes `bytes` to it.
Result<void> write_file(const std::string& path, std::span<const uint8_t> bytes);

// What makes two paths one file, whatever links or spellings lead to it.
struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

// Device and inode of an existing file (after following links); nullopt when absent.
std::optional<FileId> file_id(const std::string& path);

// One file, whatever the spelling: the same device and inode when both exist, else (neither
// existing) the same path once the folders on the way are resolved.
bool same_file(const std::string& a, const std::string& b);

// Outputs written where they point, all or nothing.
// - A plain file (or none yet) is written to a temporary file in its folder, flushed to the disk,
//   and renamed over it only when every output is complete. A symbolic link, or a chain of
//   them, is followed: the file the chain finally names is replaced or created, in its own
//   folder, and every link stays.
// - A device, FIFO or socket is written straight into, before the renames; it is never
//   replaced, and what it was given cannot be taken back.
// - A rename that fails puts back the outputs already replaced (each older file is kept under
//   a second name until the set is done) and names the file and the reason.
// - A fatal signal waits while the outputs are renamed; before, it removes every temporary.
// On any failure no temporary is left and no older file is replaced. The bytes must stay alive
// until commit() returns.
class OutputSet {
 public:
  // The calls that replace and keep files: a test's stand-ins make one fail, or raise a signal.
  struct FileCalls {
    using Call = std::function<int(const char* from, const char* to)>;
    Call rename = ::rename;
    Call link = ::link;  // from: the existing name, to: the second one
  };

  OutputSet() = default;
  explicit OutputSet(FileCalls calls) : calls_(std::move(calls)) {}

  void add(std::string path, std::span<const uint8_t> bytes);
  Result<void> commit();

 private:
  struct Output {
    std::string path;
    std::span<const uint8_t> bytes;
  };
  std::vector<Output> outputs_;
  FileCalls calls_;
};

}  // namespace marlune::host
