// The board's private state, shared by the files that implement Board: board.cpp (creation,
// loading, memory, registers, records), board_run.cpp (runs, stops, exceptions, calls) and
// board_watch.cpp (code, memory and UART recording).
#ifndef MARLUNE_BOARD_BOARD_IMPL_HPP
#define MARLUNE_BOARD_BOARD_IMPL_HPP

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "emulator/board.hpp"
#include "emulator/running_block.hpp"
#include "emulator/uart_model.hpp"
#include "emulator/unicorn_engine.hpp"

namespace marlune::board {

// One exact-address code hook: the stops, the return point of call(), the budget fence and the
// watched instruction at that address share it, so that they agree on each arrival.
struct AddressHook {
  Board::Impl* impl;
  std::uint32_t address;
  uc_hook handle = 0;
  bool counting_arrivals = false;  // from the first stop added here
  std::uint64_t arrivals = 0;
  std::vector<std::uint32_t> pending_stops;  // arrival numbers still to stop at
  bool is_call_return = false;
  bool is_budget_fence = false;  // the run's budget ends before this instruction
  std::optional<std::uint32_t> watched_word;  // the instruction scanned here by watch_code
};

struct MemoryWatch;

// One Unicorn memory hook of a watch; a physical watch has one per view.
struct MemoryWatchHook {
  MemoryWatch* watch;
  uc_hook handle = 0;
  AccessCursor cursor;
};

struct MemoryWatch {
  Board::Impl* impl;
  WatchId id;
  WatchMode mode;
  std::uint64_t hits = 0;
  std::vector<std::unique_ptr<MemoryWatchHook>> hooks;
};

// A memory access that found no memory, as the invalid-access hook saw it.
struct UnmappedAccess {
  uc_mem_type type;
  std::uint32_t address;
};

struct Board::Impl {
  Impl(const BoardConfig& board_config, UnicornEngine unicorn)
      : config(board_config), engine(std::move(unicorn)), uart(board_config.uart), block(engine) {}

  uc_engine* uc() const { return engine.get(); }
  std::uint64_t next_sequence() { return ++sequence; }

  // Asks Unicorn to stop after the current instruction or before the current block; the first
  // request of a run is the one reported.
  void request_stop(Stop stop);

  // Unicorn 2.0.1 keeps running the code it translated: after a host write into that code, and
  // for a code hook added at its address, the translation must go. Whether loads and stores
  // call memory hooks at all is also decided when code is translated, so a new memory watch
  // makes every translation go.
  void forget_translations(std::uint32_t virtual_address, std::uint32_t size);
  void forget_all_translations();

  AddressHook& address_hook(std::uint32_t address);
  void drop_address_hook_if_unused(std::uint32_t address);
  bool is_self_loop(std::uint32_t address) const;
  void record_instruction(const AddressHook& hook, std::uint32_t address,
                          std::uint64_t instruction_count);
  std::int64_t memory_value(std::uint32_t virtual_address, int size) const;  // 0 if unreadable
  UartAccessOrigin uart_origin(bool is_write, std::uint32_t physical, unsigned size);
  WatchId add_watch(bool is_write, std::uint32_t begin, std::uint32_t end, WatchMode mode,
                    bool both_views);
  Stop finish_run(uc_err err, std::uint32_t start_pc);
  // Whether a stop or call()'s return would end the run at `address` on its next arrival,
  // `count` instructions into the board's life.
  bool stop_due_at(std::uint32_t address, std::uint64_t count) const;
  // Where the budget ends in a block stopped before it ran (the board's count at its start).
  std::uint32_t budget_fence_address(std::uint32_t block_start, std::uint64_t remaining) const;
  void arm_budget_fence(std::uint32_t address, std::uint64_t count);
  void disarm_budget_fence();

  BoardConfig config;
  UnicornEngine engine;
  UartModel uart;
  RunningBlock block;

  std::uint64_t sequence = 0;
  std::uint64_t instructions = 0;  // per block while running; exact whenever a run has ended

  // The run in progress.
  std::uint64_t run_budget = 0;
  std::uint64_t run_start_count = 0;
  std::optional<Stop> stop;
  bool have_last_block = false;
  std::uint32_t last_block_address = 0;
  int exception_number = -1;
  std::optional<UnmappedAccess> unmapped;
  bool call_active = false;

  // The budget is exact although Unicorn counts whole blocks: a block that would pass it is
  // stopped before it runs (budget_cut), then run again from its start, unchecked, with a fence
  // where the budget ends inside it.
  struct BudgetCut {
    std::uint32_t start;
    std::uint64_t remaining;  // instructions of the block that the budget still allows
  };
  std::optional<BudgetCut> budget_cut;
  std::optional<std::uint32_t> unchecked_block;  // the start of the block run again
  struct BudgetFence {
    std::uint32_t address;
    std::uint64_t count;  // the instructions executed when the budget ends there
  };
  std::optional<BudgetFence> budget_fence;

  // A run resumed where an address hook stopped the last one (a stop, a return, the budget
  // fence) must not count that arrival again.
  struct Resume {
    bool active = false;
    std::uint32_t pc = 0;
    std::uint64_t count = 0;
  } resume;

  std::map<std::uint32_t, std::unique_ptr<AddressHook>> address_hooks;
  std::map<WatchId, std::unique_ptr<MemoryWatch>> watches;
  WatchId next_watch = 1;
  AccessCursor uart_cursor;

  std::vector<Cp0Write> cp0_writes;
  std::vector<CacheOperation> cache_operations;
  std::vector<Barrier> barriers;
  std::vector<MemoryAccess> memory_accesses;
};

// The hooks a board installs once, when it is created.
void install_run_hooks(Board::Impl& impl);  // board_run.cpp
void install_uart(Board::Impl& impl);       // board_watch.cpp

// The code hook of every AddressHook.
void on_address_hook(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user);

}  // namespace marlune::board

#endif
