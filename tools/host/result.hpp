// A value or the reason why there is none: the host libraries' one way of reporting an error.
// A failure carries a message meant for a person ("section 3 runs past the end of the file").
#ifndef MARLUNE_HOST_RESULT_HPP
#define MARLUNE_HOST_RESULT_HPP

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace marlune {

// The failing side of a Result; converts to a Result of any type.
struct Failure {
  std::string message;
};

// A Failure whose message is built printf-style.
[[gnu::format(printf, 1, 2)]] inline Failure fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string message(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  std::vsnprintf(message.data(), message.size() + 1, format, again);
  va_end(again);
  return Failure{std::move(message)};
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Failure failure) : error_(std::move(failure.message)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // The value; asking a failed Result for it is a programming error and aborts.
  const T& value() const& { return checked(); }
  T& value() & { return checked(); }
  T&& value() && { return std::move(checked()); }
  const T& operator*() const& { return checked(); }
  T& operator*() & { return checked(); }
  const T* operator->() const { return &checked(); }
  T* operator->() { return &checked(); }

  // Empty when ok().
  const std::string& error() const { return error_; }

 private:
  T& checked() const {
    if (!value_) {
      std::fprintf(stderr, "marlune: value of a failed result taken: %s\n", error_.c_str());
      std::abort();
    }
    return const_cast<T&>(*value_);
  }

  std::optional<T> value_;
  std::string error_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failed_(true), error_(std::move(failure.message)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  bool failed_ = false;
  std::string error_;
};

}  // namespace marlune

#endif
