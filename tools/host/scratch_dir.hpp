// A private folder for a program's or a test's temporary files, so that nothing is written at a
// fixed name that two runs could share, and nothing is left behind.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "host/remove_on_signal.hpp"
#include "host/result.hpp"

namespace marlune::host {

// A folder made with mkdtemp, named PREFIX-XXXXXX, under $TMPDIR, or under /tmp when TMPDIR is
// unset or empty or no folder can be made there (missing, not a folder, not writable), as
// mkstemp's users do. Removed with everything in it when destroyed, and on SIGINT or SIGTERM.
class ScratchDir {
 public:
  static Result<ScratchDir> create(std::string_view prefix);

  ~ScratchDir();
  ScratchDir(ScratchDir&& other) noexcept;
  ScratchDir& operator=(ScratchDir&& other) noexcept;
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Absolute.
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ScratchDir(std::filesystem::path path);
  void remove();

  std::filesystem::path path_;  // empty once moved from
  std::unique_ptr<RemoveOnSignal> guard_;
};

}  // namespace marlune::host
