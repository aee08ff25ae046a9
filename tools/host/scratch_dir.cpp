/*
 * Finds a base folder that accepts a new directory, makes one there and ties its removal both to
 * the owning object and to a signal guard. Path and guard move together, and an empty path marks
 * an object with nothing left to remove.
 */
#include "host/scratch_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace marlune::host {
namespace fs = std::filesystem;

Result<ScratchDir> ScratchDir::create(std::string_view prefix) {
  std::vector<fs::path> bases;
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) {
    std::error_code ignored;
    bases.push_back(fs::absolute(tmpdir, ignored));
  }
  bases.emplace_back("/tmp");
  int error = 0;
  // Held from before mkdtemp until the returned object has built its guard, so that a signal
  // cannot come between the folder's creation and the guard that removes it.
  const SignalsHeld held;
  for (const fs::path& base : bases) {
    // absolute() gives an empty path when it fails, so such a TMPDIR is passed over.
    if (base.empty()) continue;
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data())) return ScratchDir(fs::path(pattern));
    error = errno;
  }
  return fail("cannot create a scratch folder in /tmp: %s", std::strerror(error));
}

ScratchDir::ScratchDir(fs::path path)
    : path_(std::move(path)), guard_(std::make_unique<RemoveOnSignal>(path_.string())) {}

ScratchDir::~ScratchDir() { remove(); }

ScratchDir::ScratchDir(ScratchDir&& other) noexcept
    : path_(std::exchange(other.path_, {})), guard_(std::move(other.guard_)) {}

ScratchDir& ScratchDir::operator=(ScratchDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
    guard_ = std::move(other.guard_);
  }
  return *this;
}

void ScratchDir::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  guard_.reset();  // only now: a signal during the removal still finishes it
  path_.clear();
}

}  // namespace marlune::host
