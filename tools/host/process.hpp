// Running another program: the one way the host tools and the tests start one, never through a
// shell, so that every argument reaches the program exactly as given.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/result.hpp"

namespace marlune::host {

struct RunOptions {
  std::string stdin_path;   // empty: /dev/null
  std::string stdout_path;  // empty: captured with stderr in ProgramRun::output
  // The program's whole environment, as NAME=value entries; nullopt: this process's own.
  std::optional<std::vector<std::string>> environment = std::nullopt;
};

struct ProgramRun {
  int exit_status = 0;  // 128 + the signal's number when a signal ended it
  std::string output;   // stdout (unless redirected) and stderr, as they came
};

// Starts argv[0] (searched in this process's PATH when it has no '/', whatever the given
// environment's PATH) with posix_spawn and waits for it. Fails
// with "cannot run PROGRAM: reason" when it cannot be started, and "FILE: cannot open: reason"
// when a redirection's file cannot be opened.
Result<ProgramRun> run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace marlune::host
