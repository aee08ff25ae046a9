// The translated block that is running, as the block hook announced it, and the finding of one
// of its instructions from what a hook is told. Unicorn only counts blocks cheaply, reports the
// block's first address as the PC inside memory hooks and MMIO callbacks, and loses the PC of a
// CPU exception; so the board decodes the block's instructions and, with the registers as the
// hook finds them (the state just before the instruction completes), picks the one that made
// the access or raised the exception. A block is straight-line code: a branch ends it after its
// delay slot, and an instruction that always raises an exception (break, syscall, a reserved
// or coprocessor instruction) ends it at once. When two instructions of the block would match
// with the registers as they are (a base register changed between them), the earlier one not
// yet claimed is taken: the state the block started from is gone, so no more can be known.
#ifndef MARLUNE_BOARD_RUNNING_BLOCK_HPP
#define MARLUNE_BOARD_RUNNING_BLOCK_HPP

#include <cstdint>
#include <optional>
#include <vector>

#include "emulator/unicorn_engine.hpp"

namespace marlune::board {

// Where one observer (one hook) last found an access in the running block: the accesses it
// sees come in program order, so the next one lies further on.
struct AccessCursor {
  std::uint64_t block_serial = ~std::uint64_t{0};
  int last_index = -1;
};

struct LocatedInstruction {
  std::uint32_t pc;
  std::uint64_t instruction_count;                 // instructions executed before it
  std::optional<std::uint32_t> effective_address;  // for a load, store or jump: the address used
};

class RunningBlock {
 public:
  explicit RunningBlock(UnicornEngine& engine) : engine_(engine) {}

  // Called from the block hook before the block runs.
  void enter(std::uint32_t start, std::uint32_t size, std::uint64_t count_at_start);
  // No block has run yet in this run.
  void forget() { active_ = false; }

  bool active() const { return active_; }
  std::uint32_t start() const { return start_; }
  std::uint32_t instructions() const { return size_ / 4; }
  std::uint64_t count_at_start() const { return count_at_start_; }
  std::uint64_t count_at_end() const { return count_at_start_ + instructions(); }

  // Instructions executed before the one at `pc`, when `pc` lies in the block.
  std::uint64_t count_before(std::uint32_t pc) const;

  // The load or store behind an access at `address` (virtual, or physical when
  // `address_is_physical`) of `size` bytes: the first one after the cursor's last find whose
  // effective address matches. Moves the cursor.
  std::optional<LocatedInstruction> locate_access(AccessCursor& cursor, bool is_store,
                                                  std::uint32_t address, bool address_is_physical,
                                                  unsigned size);

  // The instruction that raised CPU exception `number` (Unicorn's numbering). A fetch fault
  // after a register jump is reported at the jump's target, with the whole block executed.
  std::optional<LocatedInstruction> locate_exception(int number);

  // The instruction whose access to `address` found no memory (a fetch is found at `address`).
  std::optional<LocatedInstruction> locate_unmapped_access(bool is_fetch, bool is_store,
                                                           std::uint32_t address);

 private:
  const std::vector<std::uint32_t>& words();
  std::uint32_t gpr(unsigned n) const;
  std::uint32_t effective_address(unsigned base, std::int32_t offset) const;
  LocatedInstruction at(unsigned index, std::optional<std::uint32_t> effective_address) const;
  std::optional<LocatedInstruction> first_faulting_access(bool is_store, bool misaligned);
  std::optional<LocatedInstruction> register_jump_target_if(bool misaligned);

  UnicornEngine& engine_;
  bool active_ = false;
  std::uint32_t start_ = 0;
  std::uint32_t size_ = 0;
  std::uint64_t count_at_start_ = 0;
  std::uint64_t serial_ = 0;
  bool words_read_ = false;
  std::vector<std::uint32_t> words_;
};

}  // namespace marlune::board

#endif
