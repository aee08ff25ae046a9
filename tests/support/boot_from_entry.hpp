// One boot of a linked loader on a fresh emulated board, from an entry the boot contract
// allows: the first stage loading the image file at 0x80001000, or the raw image placed at the
// link address or in KSEG1. The registers hold what a first stage leaves, every one distinct;
// the loader's mtc0, CACHE, sync and ehb are recorded where it is entered and at the link
// address; runs stop at boot_main's entry and at the kernel's first instruction.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/board.hpp"
#include "tests/support/linked_loader.hpp"

namespace marlune::test {

enum class Entry { first_stage, link_address, kseg1 };

inline constexpr Entry kEntries[] = {Entry::first_stage, Entry::link_address, Entry::kseg1};

// Where startup is entered: 0x80001000, 0x82000000 or 0xA0001000.
uint32_t entry_address(Entry entry);
// "FirstStage", "LinkAddress", "Kseg1": for test names and failure messages.
std::string entry_name(Entry entry);
void PrintTo(Entry entry, std::ostream* os);

// The registers that the loader passes on as the first stage left them, start-up's own
// scratch registers, ra and sp excepted.
inline constexpr unsigned kFirstStageRegisters[] = {
    board::reg::a0, board::reg::a1, board::reg::a2, board::reg::a3, board::reg::v0,
    board::reg::v1, board::reg::t4, board::reg::t5, board::reg::t6, board::reg::t7,
    board::reg::t8, board::reg::t9, board::reg::s0, board::reg::s1, board::reg::s2,
    board::reg::s3, board::reg::s4, board::reg::s5, board::reg::s6, board::reg::s7,
    board::reg::gp, board::reg::k0, board::reg::k1, board::reg::fp};

// What the first stage leaves in register `r`: the boot arguments 1, 0x80F00000, 0 and
// 0xFFFFFFFF in a0 to a3, a distinct value in every other one.
uint32_t first_stage_value(unsigned r);
inline constexpr uint32_t kFirstStageReturnAddress = 0x8000CAFE;
inline constexpr uint32_t kFirstStageStackPointer = 0x80000800;

// Enough for a boot of the largest kernel the tests decode.
inline constexpr uint64_t kBootBudget = 2'000'000'000;

class BootFromEntry {
 public:
  explicit BootFromEntry(const LinkedLoader& loader, Entry entry = Entry::first_stage,
                         const board::BoardConfig& config = {});

  bool ok() const { return board_ != nullptr; }
  board::Board& board() { return *board_; }
  Entry entry() const { return entry_; }
  uint32_t boot_main() const { return boot_main_; }

  // Runs to boot_main's entry; returns ra there (the value the kernel must find).
  uint32_t run_to_boot_main();
  board::Stop run(uint64_t budget = kBootBudget);
  // Runs through boot_main to the end.
  board::Stop boot();
  bool kernel_entered(const board::Stop& stop) const;

  // Memory at virtual addresses; a failed read fails the test.
  std::vector<uint8_t> memory(uint32_t address, uint32_t size);
  // The cache operations of the kernel's write-back: those on the kernel's range.
  std::vector<board::CacheOperation> kernel_write_back() const;
  // The sequence number of the THR store that sent console byte `index`.
  uint64_t console_byte_sequence(size_t index) const;

 private:
  Entry entry_;
  uint32_t boot_main_;
  std::unique_ptr<board::Board> board_;
};

}  // namespace marlune::test
