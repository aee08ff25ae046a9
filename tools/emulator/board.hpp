// The emulated MT7621-like board the loader is tested on: a MIPS 24Kc (MIPS32r2, little-endian,
// no FPU) under Unicorn, RAM from physical 0, a 16550 UART at physical 0x1E000C00, and a
// first-stage boot loader that loads an image file's one segment and enters it.
//
// Addresses given to the board are virtual, as the program sees them: KSEG0 (0x80000000..) and
// KSEG1 (0xA0000000..) both reach physical address & 0x1FFFFFFF. Nothing is mapped through the
// TLB, so with Status.ERL clear any other address faults.
//
// The board records what the tests look at (UART accesses, CP0 writes, CACHE operations, sync
// and ehb, watched memory accesses), each record with a number from one event counter, so the
// order of any two records can be compared.
//
// Instructions are counted per translated block, and made exact wherever a record or a stop
// needs it; the budget of a run is exact too. Unicorn tells memory hooks, the UART and CPU exceptions only which block is
// running; the board finds the instruction by decoding that block (running_block.hpp). Where
// two instructions of one block could have made the same access or fault with the registers
// as they are then, the earlier one is reported.
#ifndef MARLUNE_BOARD_BOARD_HPP
#define MARLUNE_BOARD_BOARD_HPP

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/uart_model.hpp"
#include "host/result.hpp"

namespace marlune::board {

// General-purpose register numbers by their o32 names.
namespace reg {
// clang-format off
enum : unsigned {
  zero, at, v0, v1, a0, a1, a2, a3, t0, t1, t2, t3, t4, t5, t6, t7,
  s0, s1, s2, s3, s4, s5, s6, s7, t8, t9, k0, k1, gp, sp, fp, ra
};
// clang-format on
}  // namespace reg

std::string_view gpr_name(unsigned number);                 // "a0"; "?" beyond 31
std::optional<unsigned> gpr_number(std::string_view name);  // "a0", "$4", "s8" (= fp)

struct BoardConfig {
  std::uint32_t ram_size = 64u << 20;  // bytes from physical 0; a multiple of 4 KiB
  UartTiming uart;
  // Status as a first stage leaves it: CU0 set, kernel mode, interrupts off, EXL, ERL and BEV
  // clear. Tests that care set it themselves.
  std::uint32_t initial_status = 0x10000000;
  // Where call() makes routines return to: a RAM address the loader never runs.
  std::uint32_t call_return_address = 0x80000FF0;
};

enum class StopReason {
  stop_address,      // reached a stop address at its requested arrival
  halted,            // an endless self-loop ("b ." or "j .") or a wait
  budget_exhausted,  // the run's instruction budget is used up: the next instruction would
                     // pass it, or the next two, a branch and its delay slot
  exception,         // a CPU exception, or an access that found no memory
  returned,          // the routine entered by call() returned
  argument_not_stored,  // call() could not store an argument beyond the fourth: nothing ran
  emulator_stopped,  // the emulator ended the run for no reason of the program's: an error of
                     // its own, or a stop that no hook of the board asked for
};

std::string_view stop_reason_name(StopReason reason);

struct Stop {
  StopReason reason;
  // The next instruction to run; for an exception, the faulting one.
  std::uint32_t pc;
  // Instructions executed in this run; for an exception, those before the faulting one.
  std::uint64_t instructions = 0;
  // stop_address: which arrival at pc this was.
  std::uint32_t arrival = 0;
  // exception: what happened, e.g. "break"; halted: "endless loop" or "wait";
  // argument_not_stored: which argument and why; emulator_stopped: what the emulator said.
  std::string cause = {};
  // exception: Unicorn's exception number; -1 for an access that found no memory.
  int exception_number = -1;
  // exception: the address that faulted, when known.
  std::optional<std::uint32_t> fault_address = {};
};

struct CallResult {
  Stop stop;
  std::uint32_t v0 = 0;
  bool returned() const { return stop.reason == StopReason::returned; }
};

struct Cp0Write {
  std::uint64_t sequence;
  std::uint64_t instruction_count;  // instructions executed before the mtc0
  std::uint32_t pc;
  unsigned reg;
  unsigned select;
  std::uint32_t value;  // rt before the mtc0 ran
};

struct CacheOperation {
  std::uint64_t sequence;
  std::uint64_t instruction_count;
  std::uint32_t pc;
  unsigned op;  // bits 20..16: e.g. mips::kCacheHitWritebackInvalidateD
  std::uint32_t address;  // base + offset
};

enum class BarrierKind { sync, ehb };

struct Barrier {
  std::uint64_t sequence;
  std::uint64_t instruction_count;
  std::uint32_t pc;
  BarrierKind kind;
  unsigned sync_type;  // sync's stype field; 0 for ehb
};

using WatchId = unsigned;

enum class WatchMode {
  record,  // every access goes into memory_accesses()
  count,   // only watch_hits() counts: cheaper, for runs repeated many times
};

struct MemoryAccess {
  std::uint64_t sequence;
  std::uint64_t instruction_count;  // instructions executed before the accessing one
  std::uint32_t pc;                 // the accessing instruction
  WatchId watch;
  bool is_write;
  std::uint32_t address;  // virtual, as the program used it
  unsigned size;
  std::uint32_t value;  // stored, or loaded
};

class Board {
 public:
  static Result<std::unique_ptr<Board>> create(const BoardConfig& config = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const BoardConfig& config() const;

  // First stage: checks the image file (see first_stage.hpp), copies its segment to p_vaddr,
  // zero-fills up to p_memsz and sets PC to e_entry. A refused file changes nothing.
  Result<void> load_elf(std::span<const std::uint8_t> image_file);
  // Places a raw image (not an empty one) at a KSEG0 or KSEG1 address and sets PC to it.
  Result<void> load_raw(std::span<const std::uint8_t> image, std::uint32_t virtual_address);

  // Memory by virtual address (KSEG0 or KSEG1, inside RAM). These never trigger watches.
  Result<void> write(std::uint32_t virtual_address, std::span<const std::uint8_t> bytes);
  Result<std::vector<std::uint8_t>> read(std::uint32_t virtual_address, std::uint32_t size) const;
  Result<void> write_word(std::uint32_t virtual_address, std::uint32_t value);
  Result<std::uint32_t> read_word(std::uint32_t virtual_address) const;
  Result<void> fill(std::uint32_t virtual_address, std::uint32_t size, std::uint8_t value);

  // Registers. gpr(0) is always 0.
  std::uint32_t gpr(unsigned number) const;
  void set_gpr(unsigned number, std::uint32_t value);
  std::uint32_t pc() const;
  void set_pc(std::uint32_t value);
  std::uint32_t hi() const;
  void set_hi(std::uint32_t value);
  std::uint32_t lo() const;
  void set_lo(std::uint32_t value);
  std::uint32_t status() const;  // CP0 Status
  void set_status(std::uint32_t value);

  // Stops before the instruction at `virtual_address` on its `arrival`-th arrival, counted over
  // all runs from the first stop added there; each stop fires once. A run resumed at a stop
  // does not count that arrival again.
  void add_stop(std::uint32_t virtual_address, std::uint32_t arrival = 1);
  void clear_stops();
  std::uint64_t arrivals(std::uint32_t virtual_address) const;

  // Runs from PC until a stop, executing at most `budget` instructions: a stop that they reach
  // (a stop address after exactly `budget` of them, a halt, an exception raised by the last
  // one) ends the run; else it ends with the budget used up, one short of it where the last
  // one would be a branch, so that the budget never ends a run in a delay slot and a resumed
  // run loses nothing.
  Stop run(std::uint64_t budget);

  // Calls the routine at `entry` under the o32 convention: args 1 to 4 in a0 to a3, the rest
  // at sp + 16, sp + 20, ... above the caller's 16-byte home area at sp; ra holds
  // config().call_return_address. Leaves every other register as it was.
  CallResult call(std::uint32_t entry, std::span<const std::uint32_t> args, std::uint32_t sp,
                  std::uint64_t budget = 100'000'000);

  // Instructions executed since the board was created.
  std::uint64_t instruction_count() const;

  // Scans [virtual_address, virtual_address + length) now and records every later execution
  // of its mtc0, CACHE, sync and ehb instructions there and, if given, at `also_at` plus the
  // same offsets (where a copy will run). An instruction is recorded only while the word at
  // its address is still the one scanned. Returns the number of instructions found.
  Result<std::size_t> watch_code(std::uint32_t virtual_address, std::uint32_t length,
                                 std::optional<std::uint32_t> also_at = std::nullopt);

  // Watches accesses to [begin, end) as the program addresses them (virtual), or to a physical
  // range through both its KSEG0 and KSEG1 views.
  WatchId watch_writes(std::uint32_t begin, std::uint32_t end, WatchMode mode = WatchMode::record);
  WatchId watch_reads(std::uint32_t begin, std::uint32_t end, WatchMode mode = WatchMode::record);
  WatchId watch_physical_writes(std::uint32_t begin, std::uint32_t end,
                                WatchMode mode = WatchMode::record);
  WatchId watch_physical_reads(std::uint32_t begin, std::uint32_t end,
                               WatchMode mode = WatchMode::record);
  std::uint64_t watch_hits(WatchId watch) const;
  void unwatch(WatchId watch);

  const std::vector<Cp0Write>& cp0_writes() const;
  const std::vector<CacheOperation>& cache_operations() const;
  const std::vector<Barrier>& barriers() const;
  const std::vector<MemoryAccess>& memory_accesses() const;
  const std::vector<UartAccess>& uart_accesses() const;
  const std::string& console() const;  // the bytes on the wire
  std::uint64_t uart_stores_while_busy() const;
  void set_console_listener(std::function<void(char)> listener);

  // Empties every record list (not the watch counters, stops or instruction count).
  void clear_records();

  struct Impl;

 private:
  explicit Board(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace marlune::board

#endif
