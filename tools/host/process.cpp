#include "host/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace marlune::host {
namespace {

// A file descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Opened in this process, close-on-exec, so that a missing file is reported by its name and
// the child gets only the descriptors dup2 gives it.
Result<int> open_for_child(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return fail("%s: cannot open: %s", path.c_str(), std::strerror(errno));
  return fd;
}

}  // namespace

Result<ProgramRun> run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty() || argv[0].empty()) return fail("cannot run an empty command");

  auto input = open_for_child(options.stdin_path.empty() ? "/dev/null" : options.stdin_path, O_RDONLY);
  if (!input) return Failure{input.error()};
  const Descriptor stdin_fd(*input);
  Descriptor stdout_fd;
  if (!options.stdout_path.empty()) {
    auto output = open_for_child(options.stdout_path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!output) return Failure{output.error()};
    stdout_fd.reset(*output);
  }
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return fail("cannot run %s: %s", argv[0].c_str(), std::strerror(errno));
  Descriptor read_end(pipe_ends[0]);
  Descriptor write_end(pipe_ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdin_fd.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, stdout_fd.get() >= 0 ? stdout_fd.get() : write_end.get(),
                                   STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> environment;
  if (options.environment) {
    for (const std::string& entry : *options.environment) environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);
  }
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(),
                                   options.environment ? environment.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return fail("cannot run %s: %s", argv[0].c_str(), std::strerror(spawned));

  // Only the child may hold the write end now, so that reading ends when the child does; the
  // output is read before waiting, or a child that fills the pipe would never end.
  write_end.reset();
  ProgramRun run;
  char buffer[65536];
  for (;;) {
    const ssize_t length = read(read_end.get(), buffer, sizeof buffer);
    if (length > 0) {
      run.output.append(buffer, static_cast<size_t>(length));
    } else if (length == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("cannot wait for %s: %s", argv[0].c_str(), std::strerror(errno));
  }
  run.exit_status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return run;
}

}  // namespace marlune::host
