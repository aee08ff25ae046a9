// The far end of a FIFO or a socket that a tool writes into: what came through it.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace marlune::test {

// Reads what comes through a FIFO or a socket, on a thread of its own, until the writer has gone
// or, when none ever came, until finish() is called: a tool that never writes (or replaced the
// node) cannot leave a test waiting.
class FarEnd {
 public:
  enum class Kind { fifo, socket };

  // Makes the FIFO, or the listening socket, at `path`.
  FarEnd(Kind kind, const std::string& path);
  ~FarEnd();
  FarEnd(const FarEnd&) = delete;
  FarEnd& operator=(const FarEnd&) = delete;

  // Everything that came.
  std::string finish();

 private:
  void read_until_the_writer_has_gone();

  int fd_ = -1;
  int listener_ = -1;
  std::string bytes_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace marlune::test
