// Recording: the watched mtc0, CACHE, sync and ehb instructions, watched memory ranges, and the
// UART's page.
#include <algorithm>
#include <cinttypes>

#include "emulator/address_space.hpp"
#include "emulator/board_impl.hpp"
#include "emulator/mips_instruction.hpp"

namespace marlune::board {
namespace {

// Decides what watch_code hooks. The four kinds match the branches of record_instruction: a kind
// accepted here without a branch there would get a hook that records nothing.
bool is_recorded_instruction(std::uint32_t word) {
  return mips::decode_mtc0(word) || mips::decode_cache(word) || mips::is_sync(word) ||
         mips::is_ehb(word);
}

// Keeps the low `size` bytes, dropping the sign extension or stray high bits that the 64-bit value
// may carry: -1 with size 2 gives 0xffff. Sizes of 4 and more skip the shift, which would be
// undefined for 8 bytes, and keep the low 32 bits.
std::uint32_t masked(std::int64_t value, int size) {
  const auto v = static_cast<std::uint64_t>(value);
  return size >= 4 ? static_cast<std::uint32_t>(v)
                   : static_cast<std::uint32_t>(v & ((std::uint64_t{1} << (size * 8)) - 1));
}

// Runs on each access that a watch's hook catches. Hits are counted in both modes;
// WatchMode::count returns before the costlier work of finding the instruction and storing a
// record.
void on_watched_access(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                       std::int64_t value, void* user) {
  auto& hook = *static_cast<MemoryWatchHook*>(user);
  MemoryWatch& watch = *hook.watch;
  ++watch.hits;
  if (watch.mode == WatchMode::count) return;
  Board::Impl& s = *watch.impl;
  const bool is_write = type == UC_MEM_WRITE;
  const auto virtual_address = static_cast<std::uint32_t>(address);
  if (!is_write) value = s.memory_value(virtual_address, size);
  // The cursor belongs to this hook, so the two views of a physical watch each keep their own. The
  // address is virtual here, hence `false`; uart_origin passes a physical one with `true`.
  const auto found = s.block.locate_access(hook.cursor, is_write, virtual_address, false,
                                           static_cast<unsigned>(size));
  // Undecodable: the running block's start is the best PC known.
  const std::uint32_t pc = found ? found->pc : s.block.start();
  const std::uint64_t count = found ? found->instruction_count : s.block.count_at_start();
  s.memory_accesses.push_back(MemoryAccess{s.next_sequence(), count, pc, watch.id, is_write,
                                           virtual_address, static_cast<unsigned>(size),
                                           masked(value, size)});
}

// Unicorn gives the offset within the mapped page, while the model counts from the UART's base, so
// the offset is turned into a physical address and rebased. uart_origin needs that physical
// address too, to find the accessing instruction.
std::uint64_t on_uart_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
  auto& s = *static_cast<Board::Impl*>(user);
  const auto physical = kUartPagePhysical + static_cast<std::uint32_t>(offset);
  return s.uart.read(physical - kUartPhysicalBase, size, s.uart_origin(false, physical, size));
}

void on_uart_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                   void* user) {
  auto& s = *static_cast<Board::Impl*>(user);
  const auto physical = kUartPagePhysical + static_cast<std::uint32_t>(offset);
  s.uart.write(physical - kUartPhysicalBase, size, static_cast<std::uint32_t>(value),
               s.uart_origin(true, physical, size));
}

}  // namespace

// Both callbacks get `&impl` as their user pointer, so the Impl must stay at this address for as
// long as the engine can run.
void install_uart(Board::Impl& impl) {
  check_or_abort(uc_mmio_map(impl.uc(), kUartPagePhysical, kUartPageSize, &on_uart_read, &impl,
                             &on_uart_write, &impl),
                 "mapping the UART");
}

// Puts the bytes together low byte first: 34 12 with size 2 gives 0x1234, the bytes not read
// staying zero. The result is never negative, since the top byte is shifted as unsigned. Sizes
// above 4 would overrun the buffer and give 0, which a caller cannot tell from a stored zero.
std::int64_t Board::Impl::memory_value(std::uint32_t virtual_address, int size) const {
  const auto physical = physical_range_start(virtual_address, static_cast<std::uint32_t>(size));
  std::uint8_t bytes[4] = {0, 0, 0, 0};
  if (!physical || size > 4 ||
      uc_mem_read(uc(), *physical, bytes, static_cast<std::size_t>(size)) != UC_ERR_OK) {
    return 0;
  }
  return static_cast<std::int64_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                                   static_cast<std::uint32_t>(bytes[3]) << 24);
}

// Reads and writes share uart_cursor. If the instruction cannot be located, the origin falls back
// to the running block's start and count, with 0 as the effective address.
UartAccessOrigin Board::Impl::uart_origin(bool is_write, std::uint32_t physical, unsigned size) {
  const auto found = block.locate_access(uart_cursor, is_write, physical, true, size);
  return UartAccessOrigin{
      next_sequence(), found ? found->instruction_count : block.count_at_start(),
      found ? found->pc : block.start(), found ? found->effective_address.value_or(0) : 0};
}

// Called from on_address_hook before the instruction executes, so the registers still hold its
// operands. `hook.watched_word` must be set, as it is dereferenced unchecked.
void Board::Impl::record_instruction(const AddressHook& hook, std::uint32_t address,
                                     std::uint64_t count) {
  // The scanned instruction may have been overwritten since (the kernel lands over the
  // loader's first copy): then this is no longer the instruction being watched.
  const auto physical = physical_range_start(address, 4);
  std::uint32_t word = 0;
  if (!physical || uc_mem_read(uc(), *physical, &word, 4) != UC_ERR_OK ||
      word != *hook.watched_word) {
    return;
  }
  // Register 0 always reads as zero on MIPS, so the engine is not asked for it.
  const auto gpr = [this](unsigned n) {
    return n == 0 ? 0u : engine.read_register(UC_MIPS_REG_0 + static_cast<int>(n));
  };
  if (const auto mtc0 = mips::decode_mtc0(word)) {
    cp0_writes.push_back(
        Cp0Write{next_sequence(), count, address, mtc0->rd, mtc0->select, gpr(mtc0->rt)});
  } else if (const auto cache = mips::decode_cache(word)) {
    // The sum wraps at 32 bits, so a negative offset works: base 0x80001000 with offset -16 gives
    // 0x80000ff0.
    cache_operations.push_back(
        CacheOperation{next_sequence(), count, address, cache->op,
                       gpr(cache->base) + static_cast<std::uint32_t>(cache->offset)});
  } else if (mips::is_sync(word)) {
    barriers.push_back(
        Barrier{next_sequence(), count, address, BarrierKind::sync, mips::sync_type(word)});
  } else if (mips::is_ehb(word)) {
    barriers.push_back(Barrier{next_sequence(), count, address, BarrierKind::ehb, 0});
  }
}

// All checks and the read come before the first hook, so a failure leaves no hooks behind.
// `also_at` names a place the code will be copied to: its hooks stay silent until the expected
// word is there. An instruction hooked at both places counts once in the result.
Result<std::size_t> Board::watch_code(std::uint32_t virtual_address, std::uint32_t length,
                                      std::optional<std::uint32_t> also_at) {
  if (virtual_address % 4 != 0 || length % 4 != 0 || (also_at && *also_at % 4 != 0)) {
    return fail("code to watch at %#" PRIx32 " (%#" PRIx32 " bytes) is not word-aligned",
                virtual_address, length);
  }
  // The copy's present contents are never read, so its range needs a check of its own.
  if (also_at && !ram_range_start(*also_at, length, impl_->config.ram_size)) {
    return fail("the copy at %#" PRIx32 " (%#" PRIx32 " bytes) does not lie in RAM", *also_at,
                length);
  }
  auto bytes = read(virtual_address, length);
  if (!bytes) return Failure{bytes.error()};
  std::size_t found = 0;
  for (std::uint32_t offset = 0; offset < length; offset += 4) {
    const auto& b = *bytes;
    // Low byte first: 0f 00 00 00 becomes 0x0000000f, a sync.
    const std::uint32_t word =
        static_cast<std::uint32_t>(b[offset] | b[offset + 1] << 8 | b[offset + 2] << 16) |
        static_cast<std::uint32_t>(b[offset + 3]) << 24;
    if (!is_recorded_instruction(word)) continue;
    ++found;
    impl_->address_hook(virtual_address + offset).watched_word = word;
    if (also_at) impl_->address_hook(*also_at + offset).watched_word = word;
  }
  return found;
}

// The range is half-open. An empty one still gets an id, but no hooks, so its hits stay 0.
WatchId Board::Impl::add_watch(bool is_write, std::uint32_t begin, std::uint32_t end,
                               WatchMode mode, bool both_views) {
  auto watch = std::make_unique<MemoryWatch>();
  watch->impl = this;
  watch->id = next_watch++;
  watch->mode = mode;
  // Reads are watched before they happen: Unicorn 2.0.1 skips UC_HOOK_MEM_READ_AFTER for loads
  // from a page whose TLB entry a store filled. The loaded value is then read from memory.
  const int type = is_write ? UC_HOOK_MEM_WRITE : UC_HOOK_MEM_READ;
  auto add_hook = [&](std::uint32_t first, std::uint32_t last) {
    // Unicorn keeps the raw pointer as user data; the unique_ptr holds the hook at one address
    // while the vector grows.
    auto hook = std::make_unique<MemoryWatchHook>();
    hook->watch = watch.get();
    check_or_abort(
        uc_hook_add(uc(), &hook->handle, type, reinterpret_cast<void*>(&on_watched_access),
                    hook.get(), first, last),
        "adding a memory watch");
    watch->hooks.push_back(std::move(hook));
  };
  // KSEG0 and KSEG1 show only the first 512 MiB of physical memory; a range wholly above that
  // becomes empty here.
  if (both_views) end = std::min(end, kUnmappedSegmentSize);
  // Without this test, an empty range at 0x1000 would be hooked as 0x1000 to 0xfff, and Unicorn
  // takes begin > end to mean every address.
  if (begin < end) {
    // Unicorn's hook ranges include their last address.
    if (both_views) {
      // Physical 0x1000 to 0x1010 is hooked at 0x80001000-0x8000100f and 0xa0001000-0xa000100f.
      add_hook(kseg0_view(begin & kPhysicalMask), kseg0_view((end - 1) & kPhysicalMask));
      add_hook(kseg1_view(begin & kPhysicalMask), kseg1_view((end - 1) & kPhysicalMask));
    } else {
      add_hook(begin, end - 1);
    }
  }
  forget_all_translations();  // code translated without memory hooks would bypass this one
  const WatchId id = watch->id;
  watches[id] = std::move(watch);
  return id;
}

WatchId Board::watch_writes(std::uint32_t begin, std::uint32_t end, WatchMode mode) {
  return impl_->add_watch(true, begin, end, mode, false);
}

WatchId Board::watch_reads(std::uint32_t begin, std::uint32_t end, WatchMode mode) {
  return impl_->add_watch(false, begin, end, mode, false);
}

WatchId Board::watch_physical_writes(std::uint32_t begin, std::uint32_t end, WatchMode mode) {
  return impl_->add_watch(true, begin, end, mode, true);
}

WatchId Board::watch_physical_reads(std::uint32_t begin, std::uint32_t end, WatchMode mode) {
  return impl_->add_watch(false, begin, end, mode, true);
}

// An unknown or removed id gives 0, just like a watch that was never hit.
std::uint64_t Board::watch_hits(WatchId watch) const {
  const auto it = impl_->watches.find(watch);
  return it == impl_->watches.end() ? 0 : it->second->hits;
}

void Board::unwatch(WatchId watch) {
  const auto it = impl_->watches.find(watch);
  if (it == impl_->watches.end()) return;
  // The hooks leave Unicorn before the erase frees the MemoryWatchHook objects they point to.
  // Accesses already recorded stay in memory_accesses.
  for (const auto& hook : it->second->hooks) {
    check_or_abort(uc_hook_del(impl_->uc(), hook->handle), "removing a memory watch");
  }
  impl_->watches.erase(it);
  // Code translated while watches existed checks for them on every access; without any watch
  // left, a fresh translation runs at full speed again.
  if (impl_->watches.empty()) impl_->forget_all_translations();
}

}  // namespace marlune::board
