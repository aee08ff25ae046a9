// Ownership of one Unicorn MIPS engine, and the board's rule for Unicorn's return codes: every
// call is checked. A failure that a caller can cause (a bad address, a RAM size Unicorn refuses)
// becomes a Result; one that only a bug in the board can cause (reading a register that exists)
// stops the program with a message naming the call.
#ifndef MARLUNE_BOARD_UNICORN_ENGINE_HPP
#define MARLUNE_BOARD_UNICORN_ENGINE_HPP

#include <unicorn/unicorn.h>

#include <cstdint>

#include "host/result.hpp"

namespace marlune::board {

class UnicornEngine {
 public:
  // A little-endian MIPS32 engine whose CPU is a 24Kc (MIPS32r2, no FPU). The model must be
  // chosen before any memory is mapped.
  static Result<UnicornEngine> open_mips32_24kc();

  UnicornEngine(UnicornEngine&& other) noexcept : uc_(other.uc_) { other.uc_ = nullptr; }
  UnicornEngine& operator=(UnicornEngine&& other) noexcept;
  UnicornEngine(const UnicornEngine&) = delete;
  UnicornEngine& operator=(const UnicornEngine&) = delete;
  ~UnicornEngine();

  uc_engine* get() const { return uc_; }

  // Register access for registers that always exist: a failure is a bug and aborts.
  std::uint32_t read_register(int regid) const;
  void write_register(int regid, std::uint32_t value);

 private:
  explicit UnicornEngine(uc_engine* uc) : uc_(uc) {}
  uc_engine* uc_;
};

// A failed call as a Result: "what: Unicorn's message".
Result<void> checked(uc_err err, const char* what);

// For calls that cannot fail unless the board itself is wrong.
void check_or_abort(uc_err err, const char* what);

}  // namespace marlune::board

#endif
