// Runs and their stops: instruction counting and the budget in the block hook, halts, stop
// addresses, CPU exceptions and faulting accesses, and calls of single routines.
#include <algorithm>
#include <cinttypes>

#include "emulator/address_space.hpp"
#include "emulator/board_impl.hpp"
#include "emulator/cpu_exception.hpp"
#include "emulator/mips_instruction.hpp"

namespace marlune::board {
namespace {

// Counts every block's instructions before it runs. Stops before a block that repeats an
// endless self-loop (a halt executes nothing, so it is found whatever budget is left), and
// before a block that would pass the budget, which Board::run then runs again up to the budget.
void on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
  auto& s = *static_cast<Board::Impl*>(user);
  if (s.stop) return;
  const auto start = static_cast<std::uint32_t>(address);
  const std::uint32_t count = size / mips::kInstructionSize;
  // Only a two-instruction block that follows itself can be a halt; the words are read then.
  if (count == 2 && s.have_last_block && start == s.last_block_address && s.is_self_loop(start)) {
    Stop halt{StopReason::halted, start};
    halt.cause = "endless loop";
    s.request_stop(std::move(halt));
    return;
  }
  const bool checked = s.unchecked_block != start;
  s.unchecked_block.reset();
  const std::uint64_t used = s.instructions - s.run_start_count;
  if (checked && used + count > s.run_budget) {
    s.budget_cut = Board::Impl::BudgetCut{start, s.run_budget - used};
    s.request_stop(Stop{StopReason::budget_exhausted, start});
    return;
  }
  s.have_last_block = true;
  s.last_block_address = start;
  s.block.enter(start, size, s.instructions);
  s.instructions += count;
}

void on_interrupt(uc_engine*, std::uint32_t number, void* user) {
  auto& s = *static_cast<Board::Impl*>(user);
  s.exception_number = static_cast<int>(number);
  s.request_stop(Stop{StopReason::exception, 0});
}

bool on_invalid_access(uc_engine*, uc_mem_type type, std::uint64_t address, int, std::int64_t,
                       void* user) {
  auto& s = *static_cast<Board::Impl*>(user);
  if (!s.unmapped) s.unmapped = UnmappedAccess{type, static_cast<std::uint32_t>(address)};
  return false;  // Unicorn ends the run with an error
}

std::string unmapped_cause(uc_mem_type type) {
  switch (type) {
    case UC_MEM_READ_UNMAPPED: return "read from unmapped memory";
    case UC_MEM_WRITE_UNMAPPED: return "write to unmapped memory";
    case UC_MEM_FETCH_UNMAPPED: return "fetch from unmapped memory";
    case UC_MEM_READ_PROT: return "read from protected memory";
    case UC_MEM_WRITE_PROT: return "write to protected memory";
    case UC_MEM_FETCH_PROT: return "fetch from protected memory";
    default: return "invalid memory access";
  }
}

}  // namespace

void install_run_hooks(Board::Impl& impl) {
  uc_hook handle;
  check_or_abort(uc_hook_add(impl.uc(), &handle, UC_HOOK_BLOCK, reinterpret_cast<void*>(&on_block),
                             &impl, 1, 0),
                 "adding the block hook");
  check_or_abort(uc_hook_add(impl.uc(), &handle, UC_HOOK_INTR,
                             reinterpret_cast<void*>(&on_interrupt), &impl, 1, 0),
                 "adding the interrupt hook");
  check_or_abort(uc_hook_add(impl.uc(), &handle, UC_HOOK_MEM_INVALID,
                             reinterpret_cast<void*>(&on_invalid_access), &impl, 1, 0),
                 "adding the invalid-access hook");
  // No address ends a run by itself: every stop is the board's own.
  check_or_abort(uc_ctl_exits_enable(impl.uc()), "enabling exits");
}

void on_address_hook(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
  auto& hook = *static_cast<AddressHook*>(user);
  auto& s = *hook.impl;
  if (s.stop) return;
  const auto pc = static_cast<std::uint32_t>(address);
  const std::uint64_t count = s.block.count_before(pc);
  if (s.resume.active && s.resume.pc == pc && s.resume.count == count) {
    s.resume.active = false;  // this arrival was counted by the run that stopped here
  } else {
    if (hook.counting_arrivals) ++hook.arrivals;
    const auto due = std::find(hook.pending_stops.begin(), hook.pending_stops.end(),
                               static_cast<std::uint32_t>(hook.arrivals));
    // A stop or a return due where the budget ends comes first: the budget reaches it.
    if (hook.counting_arrivals && due != hook.pending_stops.end()) {
      hook.pending_stops.erase(due);
      s.instructions = count;
      Stop stop{StopReason::stop_address, pc};
      stop.arrival = static_cast<std::uint32_t>(hook.arrivals);
      s.request_stop(std::move(stop));
      s.resume = {true, pc, count};
      return;
    }
    if (hook.is_call_return && s.call_active) {
      s.instructions = count;
      s.request_stop(Stop{StopReason::returned, pc});
      s.resume = {true, pc, count};
      return;
    }
  }
  // Only the arrival that uses up the budget: a loop may pass here sooner. A run resumed here
  // with no budget ends here again, and the arrival stays counted once.
  if (hook.is_budget_fence && s.budget_fence && count == s.budget_fence->count) {
    s.instructions = count;
    s.request_stop(Stop{StopReason::budget_exhausted, pc});
    s.resume = {true, pc, count};
    return;
  }
  if (hook.watched_word) s.record_instruction(hook, pc, count);
}

void Board::Impl::request_stop(Stop request) {
  if (!stop) stop = std::move(request);
  check_or_abort(uc_emu_stop(uc()), "uc_emu_stop");
}

bool Board::Impl::is_self_loop(std::uint32_t address) const {
  const auto physical = physical_range_start(address, 8);
  std::uint32_t words[2];
  if (!physical || uc_mem_read(uc(), *physical, words, sizeof words) != UC_ERR_OK) return false;
  return mips::is_self_loop(words[0], words[1], address);
}

void Board::Impl::forget_translations(std::uint32_t virtual_address, std::uint32_t size) {
  if (size == 0) return;
  const std::uint64_t begin = virtual_address;
  check_or_abort(uc_ctl_remove_cache(uc(), begin, begin + size), "dropping translations");
}

void Board::Impl::forget_all_translations() {
  // Every translation of code in RAM, whichever view it ran through. (Unicorn's full flush,
  // UC_CTL_TB_FLUSH, would also do, but makes it touch its whole 1 GiB code buffer.)
  forget_translations(kKseg0Base, config.ram_size);
}

AddressHook& Board::Impl::address_hook(std::uint32_t address) {
  auto& slot = address_hooks[address];
  if (!slot) {
    slot = std::make_unique<AddressHook>();
    slot->impl = this;
    slot->address = address;
    // begin == end: Unicorn calls it for this one address only, so code elsewhere pays nothing.
    check_or_abort(
        uc_hook_add(uc(), &slot->handle, UC_HOOK_CODE, reinterpret_cast<void*>(&on_address_hook),
                    slot.get(), address, address),
        "adding an address hook");
    forget_translations(address, mips::kInstructionSize);
  }
  return *slot;
}

void Board::Impl::drop_address_hook_if_unused(std::uint32_t address) {
  const auto it = address_hooks.find(address);
  if (it == address_hooks.end()) return;
  const AddressHook& hook = *it->second;
  if (hook.counting_arrivals || hook.is_call_return || hook.is_budget_fence || hook.watched_word) {
    return;
  }
  check_or_abort(uc_hook_del(uc(), hook.handle), "removing an address hook");
  address_hooks.erase(it);
}

bool Board::Impl::stop_due_at(std::uint32_t address, std::uint64_t count) const {
  const auto it = address_hooks.find(address);
  if (it == address_hooks.end()) return false;
  const AddressHook& hook = *it->second;
  if (resume.active && resume.pc == address && resume.count == count) return false;
  if (hook.is_call_return && call_active) return true;
  return hook.counting_arrivals &&
         std::find(hook.pending_stops.begin(), hook.pending_stops.end(),
                   static_cast<std::uint32_t>(hook.arrivals + 1)) != hook.pending_stops.end();
}

std::uint32_t Board::Impl::budget_fence_address(std::uint32_t block_start,
                                                std::uint64_t remaining) const {
  // remaining < the block's length, so the fence lies inside the block.
  auto fence = block_start + static_cast<std::uint32_t>(remaining) * mips::kInstructionSize;
  if (fence == block_start) return fence;
  // A run that ended in a delay slot would lose its branch when resumed: end before the branch,
  // unless a stop is due in the delay slot, which the budget reaches.
  const auto physical = physical_range_start(fence - mips::kInstructionSize, 4);
  std::uint32_t previous = 0;
  if (physical && uc_mem_read(uc(), *physical, &previous, 4) == UC_ERR_OK &&
      mips::has_delay_slot(previous) && !stop_due_at(fence, instructions + remaining)) {
    fence -= mips::kInstructionSize;
  }
  return fence;
}

void Board::Impl::arm_budget_fence(std::uint32_t address, std::uint64_t count) {
  address_hook(address).is_budget_fence = true;  // a new hook forgets the code translated there
  budget_fence = BudgetFence{address, count};
}

void Board::Impl::disarm_budget_fence() {
  if (!budget_fence) return;
  const std::uint32_t address = budget_fence->address;
  budget_fence.reset();
  address_hooks.at(address)->is_budget_fence = false;
  drop_address_hook_if_unused(address);
  // Code translated with a hook that is gone would go on calling for it.
  if (!address_hooks.contains(address)) forget_translations(address, mips::kInstructionSize);
}

Stop Board::Impl::finish_run(uc_err err, std::uint32_t start_pc) {
  if (unmapped || exception_number >= 0) {
    Stop fault{StopReason::exception, 0};
    std::optional<LocatedInstruction> found;
    if (unmapped) {
      const bool is_fetch =
          unmapped->type == UC_MEM_FETCH_UNMAPPED || unmapped->type == UC_MEM_FETCH_PROT;
      const bool is_store =
          unmapped->type == UC_MEM_WRITE_UNMAPPED || unmapped->type == UC_MEM_WRITE_PROT;
      found = block.locate_unmapped_access(is_fetch, is_store, unmapped->address);
      if (!found && is_fetch) {
        found = LocatedInstruction{unmapped->address, instructions, unmapped->address};
      }
      fault.cause = unmapped_cause(unmapped->type);
      fault.fault_address = unmapped->address;
    } else {
      found = block.locate_exception(exception_number);
      fault.cause = cpu_exception::name(exception_number);
      fault.exception_number = exception_number;
      if (found) fault.fault_address = found->effective_address;
    }
    if (found && found->instruction_count - run_start_count >= run_budget) {
      // A fetch that fails after a block that used up the budget: the faulting instruction
      // would have been one more.
      Stop out{StopReason::budget_exhausted, found->pc};
      instructions = found->instruction_count;
      engine.write_register(UC_MIPS_REG_PC, found->pc);
      return out;
    }
    if (found) {
      fault.pc = found->pc;
      instructions = found->instruction_count;
    } else if (block.active()) {
      // Not decodable: the block is all that is known.
      fault.pc = block.start();
      instructions = block.count_at_start();
    } else {
      fault.pc = start_pc;
    }
    // Unicorn leaves no useful PC after an exception; put the faulting instruction there.
    engine.write_register(UC_MIPS_REG_PC, fault.pc);
    return fault;
  }
  if (err != UC_ERR_OK) {
    Stop failure{StopReason::emulator_stopped, engine.read_register(UC_MIPS_REG_PC)};
    failure.cause = uc_strerror(err);
    return failure;
  }
  if (stop) return *stop;

  // Unicorn ended the run by itself: the processor went to sleep.
  const std::uint32_t pc = engine.read_register(UC_MIPS_REG_PC);
  const auto physical = physical_address(pc - 4);
  std::uint32_t previous = 0;
  if (physical && uc_mem_read(uc(), *physical, &previous, 4) == UC_ERR_OK &&
      mips::is_wait(previous)) {
    Stop halt{StopReason::halted, pc - 4};
    halt.cause = "wait";
    engine.write_register(UC_MIPS_REG_PC, pc - 4);
    return halt;
  }
  Stop unexplained{StopReason::emulator_stopped, pc};
  unexplained.cause = "the emulator ended the run without a reason";
  return unexplained;
}

void Board::add_stop(std::uint32_t virtual_address, std::uint32_t arrival) {
  AddressHook& hook = impl_->address_hook(virtual_address);
  hook.counting_arrivals = true;
  hook.pending_stops.push_back(arrival);
}

void Board::clear_stops() {
  std::vector<std::uint32_t> addresses;
  for (auto& [address, hook] : impl_->address_hooks) {
    hook->counting_arrivals = false;
    hook->arrivals = 0;
    hook->pending_stops.clear();
    addresses.push_back(address);
  }
  for (std::uint32_t address : addresses) impl_->drop_address_hook_if_unused(address);
}

std::uint64_t Board::arrivals(std::uint32_t virtual_address) const {
  const auto it = impl_->address_hooks.find(virtual_address);
  return it == impl_->address_hooks.end() ? 0 : it->second->arrivals;
}

Stop Board::run(std::uint64_t budget) {
  Impl& s = *impl_;
  s.stop.reset();
  s.exception_number = -1;
  s.unmapped.reset();
  s.run_budget = budget;
  s.run_start_count = s.instructions;
  s.have_last_block = false;
  s.block.forget();
  const std::uint32_t start_pc = pc();
  if (s.resume.pc != start_pc || s.resume.count != s.instructions) s.resume.active = false;

  uc_err err = uc_emu_start(s.uc(), start_pc, 0, 0, 0);
  // Stopped before a block that would pass the budget: the instructions that the budget still
  // allows run from its start up to a fence, unless a stop among them or at the fence, an
  // exception or a return ends the run first. Even a fence at the block's start is run to, for
  // a stop due there.
  while (err == UC_ERR_OK && s.budget_cut && s.stop &&
         s.stop->reason == StopReason::budget_exhausted) {
    const Impl::BudgetCut cut = *s.budget_cut;
    s.budget_cut.reset();
    const std::uint32_t fence = s.budget_fence_address(cut.start, cut.remaining);
    s.disarm_budget_fence();  // one the emulator's blocks, translated anew, did not reach
    s.arm_budget_fence(fence, s.instructions + (fence - cut.start) / mips::kInstructionSize);
    s.stop.reset();
    s.unchecked_block = cut.start;
    err = uc_emu_start(s.uc(), cut.start, 0, 0, 0);
  }
  s.budget_cut.reset();
  s.unchecked_block.reset();
  s.disarm_budget_fence();

  Stop result = s.finish_run(err, start_pc);
  result.instructions = s.instructions - s.run_start_count;
  return result;
}

CallResult Board::call(std::uint32_t entry, std::span<const std::uint32_t> args, std::uint32_t sp,
                       std::uint64_t budget) {
  constexpr std::uint32_t kHomeArea = 16;
  for (std::size_t i = 4; i < args.size(); ++i) {
    const std::uint32_t slot = sp + kHomeArea + static_cast<std::uint32_t>(i - 4) * 4;
    if (auto r = write_word(slot, args[i]); !r) {
      Stop refused{StopReason::argument_not_stored, entry};
      refused.cause = "argument " + std::to_string(i + 1) + " cannot be stored: " + r.error();
      return CallResult{std::move(refused), 0};
    }
  }
  for (std::size_t i = 0; i < args.size() && i < 4; ++i) {
    set_gpr(reg::a0 + static_cast<unsigned>(i), args[i]);
  }
  set_gpr(reg::sp, sp);
  set_gpr(reg::ra, impl_->config.call_return_address);
  set_pc(entry);
  impl_->call_active = true;
  Stop stop = run(budget);
  impl_->call_active = false;
  return CallResult{std::move(stop), gpr(reg::v0)};
}

}  // namespace marlune::board
