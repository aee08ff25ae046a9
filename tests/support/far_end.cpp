#include "tests/support/far_end.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace marlune::test {

FarEnd::FarEnd(Kind kind, const std::string& path) {
  if (kind == Kind::fifo) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path << ": " << std::strerror(errno);
    // Opened without waiting for a writer; it reports a hang-up only once one has come.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  } else {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(path.size(), sizeof address.sun_path) << path;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << path << ": " << std::strerror(errno);
    EXPECT_EQ(::listen(listener_, 4), 0);
  }
  thread_ = std::thread([this] { read_until_the_writer_has_gone(); });
}

FarEnd::~FarEnd() { finish(); }

std::string FarEnd::finish() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (int* fd : {&fd_, &listener_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  return bytes_;
}

void FarEnd::read_until_the_writer_has_gone() {
  for (;;) {
    const bool waiting_for_a_connection = fd_ < 0;
    if (waiting_for_a_connection && listener_ < 0) return;
    pollfd watched = {waiting_for_a_connection ? listener_ : fd_, POLLIN, 0};
    const int ready = ::poll(&watched, 1, 10);
    if (ready == 0) {
      if (stop_) return;  // no writer came, or one is still there after the tool ended
      continue;
    }
    if (ready < 0) return;
    if (waiting_for_a_connection) {
      fd_ = ::accept(listener_, nullptr, nullptr);
      continue;
    }
    char chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) bytes_.append(chunk, static_cast<size_t>(n));
    else if (n == 0 || errno != EAGAIN) return;  // the writer has gone
  }
}

}  // namespace marlune::test
