/*
 * Opens, moves and closes the engine handle, and turns Unicorn's error codes into either a Result
 * or an abort. At most one object holds a given handle, and a null handle marks one that has been
 * moved from.
 */
#include "emulator/unicorn_engine.hpp"

#include <cstdio>
#include <cstdlib>

namespace marlune::board {

Result<UnicornEngine> UnicornEngine::open_mips32_24kc() {
  uc_engine* uc = nullptr;
  if (auto r = checked(
          uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &uc),
          "uc_open");
      !r) {
    return Failure{r.error()};
  }
  // From here the object owns the handle, so a failure to select the CPU closes it on return.
  UnicornEngine engine(uc);
  if (auto r = checked(uc_ctl_set_cpu_model(uc, UC_CPU_MIPS32_24KC), "selecting the 24Kc CPU");
      !r) {
    return Failure{r.error()};
  }
  return engine;
}

UnicornEngine& UnicornEngine::operator=(UnicornEngine&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed before it is overwritten; clearing the other's handle then
    // keeps the engine from being closed twice.
    if (uc_ != nullptr) uc_close(uc_);
    uc_ = other.uc_;
    other.uc_ = nullptr;
  }
  return *this;
}

UnicornEngine::~UnicornEngine() {
  // Nothing can be done about a failing close; the engine is gone either way.
  if (uc_ != nullptr) uc_close(uc_);
}

std::uint32_t UnicornEngine::read_register(int regid) const {
  std::uint32_t value = 0;
  check_or_abort(uc_reg_read(uc_, regid, &value), "uc_reg_read");
  return value;
}

void UnicornEngine::write_register(int regid, std::uint32_t value) {
  check_or_abort(uc_reg_write(uc_, regid, &value), "uc_reg_write");
}

Result<void> checked(uc_err err, const char* what) {
  if (err == UC_ERR_OK) return {};
  return fail("%s: %s", what, uc_strerror(err));
}

void check_or_abort(uc_err err, const char* what) {
  if (err == UC_ERR_OK) return;
  std::fprintf(stderr, "marlune board: %s failed: %s\n", what, uc_strerror(err));
  std::abort();
}

}  // namespace marlune::board
