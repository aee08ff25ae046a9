#include "tests/support/boot_from_entry.hpp"

#include <gtest/gtest.h>

#include "start/link_map.h"

namespace marlune::test {

using board::StopReason;
namespace reg = board::reg;

uint32_t entry_address(Entry entry) {
  switch (entry) {
    case Entry::first_stage: return KERNEL_LOAD_ADDRESS;
    case Entry::link_address: return LINK_ADDRESS;
    case Entry::kseg1: return 0xA0001000;
  }
  return 0;
}

std::string entry_name(Entry entry) {
  switch (entry) {
    case Entry::first_stage: return "FirstStage";
    case Entry::link_address: return "LinkAddress";
    case Entry::kseg1: return "Kseg1";
  }
  return "?";
}

void PrintTo(Entry entry, std::ostream* os) { *os << entry_name(entry); }

uint32_t first_stage_value(unsigned r) {
  switch (r) {
    case reg::a0: return 1;
    case reg::a1: return 0x80F00000;
    case reg::a2: return 0;
    case reg::a3: return 0xFFFFFFFF;
    default: return 0x5EED0000 + r * 0x111;
  }
}

BootFromEntry::BootFromEntry(const LinkedLoader& loader, Entry entry,
                             const board::BoardConfig& config)
    : entry_(entry), boot_main_(loader.symbol("boot_main")) {
  EXPECT_EQ(loader.error(), "");
  auto created = board::Board::create(config);
  if (!created) {
    ADD_FAILURE() << created.error();
    return;
  }
  board_ = std::move(created).value();
  const uint32_t at = entry_address(entry);
  if (entry == Entry::first_stage) {
    EXPECT_TRUE(board_->load_elf(loader.image_file()));
  } else {
    EXPECT_TRUE(board_->load_raw(loader.raw_image(), at));
  }
  EXPECT_EQ(board_->pc(), at);
  for (unsigned r : kFirstStageRegisters) board_->set_gpr(r, first_stage_value(r));
  board_->set_gpr(reg::ra, kFirstStageReturnAddress);
  board_->set_gpr(reg::sp, kFirstStageStackPointer);
  const uint32_t code_length = loader.symbol("code_end") - LINK_ADDRESS;
  EXPECT_TRUE(board_->watch_code(at, code_length, LINK_ADDRESS));
  // The kernel's first instruction: at 0x80001000 the loader itself was entered first.
  board_->add_stop(KERNEL_LOAD_ADDRESS, at == KERNEL_LOAD_ADDRESS ? 2 : 1);
  board_->add_stop(boot_main_);
}

uint32_t BootFromEntry::run_to_boot_main() {
  const board::Stop stop = board_->run(kBootBudget);
  EXPECT_EQ(stop.reason, StopReason::stop_address);
  EXPECT_EQ(stop.pc, boot_main_);
  return board_->gpr(reg::ra);
}

board::Stop BootFromEntry::run(uint64_t budget) { return board_->run(budget); }

board::Stop BootFromEntry::boot() {
  run_to_boot_main();
  return run();
}

bool BootFromEntry::kernel_entered(const board::Stop& stop) const {
  return stop.reason == StopReason::stop_address && stop.pc == KERNEL_LOAD_ADDRESS;
}

std::vector<uint8_t> BootFromEntry::memory(uint32_t address, uint32_t size) {
  auto bytes = board_->read(address, size);
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes ? *bytes : std::vector<uint8_t>{};
}

std::vector<board::CacheOperation> BootFromEntry::kernel_write_back() const {
  std::vector<board::CacheOperation> ops;
  for (const auto& op : board_->cache_operations())
    if (op.address < LINK_ADDRESS) ops.push_back(op);
  return ops;
}

uint64_t BootFromEntry::console_byte_sequence(size_t index) const {
  size_t seen = 0;
  for (const auto& access : board_->uart_accesses())
    if (access.is_write && access.offset == 0 && seen++ == index) return access.sequence;
  ADD_FAILURE() << "no console byte " << index;
  return 0;
}

}  // namespace marlune::test
