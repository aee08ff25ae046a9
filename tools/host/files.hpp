// Reading and writing whole files, with every failure a message naming the path and the reason.
#pragma once

#include <sys/types.h>

#include <cstdint>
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

// Outputs written all or nothing: each to a temporary file beside its target, renamed only when
// every one is complete; on failure, or SIGINT/SIGTERM, no temporary file is left and no older
// file is replaced. The bytes must stay alive until commit() returns.
class OutputSet {
 public:
  void add(std::string path, std::span<const uint8_t> bytes);
  Result<void> commit();

 private:
  struct Output {
    std::string path;
    std::span<const uint8_t> bytes;
  };
  std::vector<Output> outputs_;
};

}  // namespace marlune::host
