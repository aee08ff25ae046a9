// Creating the board, loading images, and the tests' access to memory, registers and records.
#include <array>
#include <cinttypes>

#include "emulator/address_space.hpp"
#include "emulator/board_impl.hpp"
#include "emulator/first_stage.hpp"
#include "elf/elf32.hpp"

namespace marlune::board {
namespace {

constexpr std::uint32_t kPageSize = 0x1000;

constexpr std::array<std::string_view, 32> kGprNames = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
    "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
    "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

}  // namespace

// The bound keeps a number past 31 from indexing beyond the array.
std::string_view gpr_name(unsigned number) { return number < 32 ? kGprNames[number] : "?"; }

// Tries the table first, then s8 as a second name for fp, then a dollar sign with a decimal
// number. For "$29", n becomes 2 and then 2 * 10 + 9 = 29; "$32" and "$4x" give nothing.
std::optional<unsigned> gpr_number(std::string_view name) {
  for (unsigned i = 0; i < kGprNames.size(); ++i) {
    if (kGprNames[i] == name) return i;
  }
  if (name == "s8") return reg::fp;
  // At most two digits get through, so n stays below 100 and cannot overflow; a lone dollar sign
  // is too short.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == '$') {
    unsigned n = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n < 32) return n;
  }
  return std::nullopt;
}

std::string_view stop_reason_name(StopReason reason) {
  switch (reason) {
    case StopReason::stop_address: return "stop address";
    case StopReason::halted: return "halted";
    case StopReason::budget_exhausted: return "budget exhausted";
    case StopReason::exception: return "exception";
    case StopReason::returned: return "returned";
    case StopReason::argument_not_stored: return "argument not stored";
    case StopReason::emulator_stopped: return "emulator stopped";
  }
  // Reached only by a value outside the enumeration. As the switch has no default label, compilers
  // can warn when a new reason lacks its case.
  return "?";
}

Result<std::unique_ptr<Board>> Board::create(const BoardConfig& config) {
  // RAM starts at physical 0, so its size is also its end, and the upper limit keeps it from
  // covering the UART page. Unicorn maps whole pages only, so 0x1800 bytes, for instance, are
  // refused here.
  if (config.ram_size == 0 || config.ram_size % kPageSize != 0 ||
      config.ram_size > kUartPagePhysical) {
    return fail("RAM size %#" PRIx32 " must be a non-zero multiple of 4 KiB, at most %#" PRIx32,
                config.ram_size, kUartPagePhysical);
  }
  // The test covers all 4 bytes of the word: with 64 MiB of RAM, 0x83FFFFFC is the last KSEG0
  // address that passes.
  if (!ram_range_start(config.call_return_address, 4, config.ram_size) ||
      config.call_return_address % 4 != 0) {
    return fail("call return address %#" PRIx32 " is not a word in RAM",
                config.call_return_address);
  }
  auto engine = UnicornEngine::open_mips32_24kc();
  if (!engine) return Failure{engine.error()};

  auto impl = std::make_unique<Impl>(config, std::move(engine).value());
  if (auto r = checked(uc_mem_map(impl->uc(), 0, config.ram_size, UC_PROT_ALL), "mapping RAM");
      !r) {
    return Failure{r.error()};
  }
  install_uart(*impl);
  install_run_hooks(*impl);
  impl->engine.write_register(UC_MIPS_REG_CP0_STATUS, config.initial_status);
  impl->address_hook(config.call_return_address).is_call_return = true;
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Board>(new Board(std::move(impl)));
}

Board::Board(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Board::~Board() = default;

const BoardConfig& Board::config() const { return impl_->config; }

// Parsing and planning come before the first write, so a file they refuse leaves memory and PC as
// they were. PC is set last, after the copy and the zero fill.
Result<void> Board::load_elf(std::span<const std::uint8_t> image_file) {
  auto file = elf::File::parse(std::vector<std::uint8_t>(image_file.begin(), image_file.end()));
  if (!file) return Failure{file.error()};
  auto plan = plan_segment_load(*file, impl_->config.ram_size);
  if (!plan) return Failure{plan.error()};
  if (auto r = write(plan->virtual_address, plan->bytes); !r) return r;
  // The part of the memory size that the file bytes do not cover: 0x3000 in memory with 0x2800
  // bytes leaves 0x800 to clear, starting 0x2800 past the segment's address.
  const std::uint32_t tail = plan->memory_size - static_cast<std::uint32_t>(plan->bytes.size());
  if (tail != 0) {
    const auto tail_start = plan->virtual_address + static_cast<std::uint32_t>(plan->bytes.size());
    if (auto r = fill(tail_start, tail, 0); !r) return r;
  }
  set_pc(plan->entry);
  return {};
}

Result<void> Board::load_raw(std::span<const std::uint8_t> image, std::uint32_t virtual_address) {
  if (virtual_address % 4 != 0) {
    return fail("raw image address %#" PRIx32 " is not word-aligned", virtual_address);
  }
  // An empty image would be entered at whatever the RAM holds there.
  if (image.empty()) return fail("the raw image is empty");
  // write() makes the range check, so PC moves only once the image is in RAM.
  if (auto r = write(virtual_address, image); !r) return r;
  set_pc(virtual_address);
  return {};
}

// load_elf(), load_raw(), write_word() and fill() all store through here, and so share the RAM
// check and the dropping of stale translations. A new way to change memory needs both as well.
Result<void> Board::write(std::uint32_t virtual_address, std::span<const std::uint8_t> bytes) {
  const auto physical = ram_range_start(virtual_address, bytes.size(), impl_->config.ram_size);
  if (!physical) {
    return fail("%#zx bytes at %#" PRIx32 " do not lie in RAM through KSEG0 or KSEG1", bytes.size(),
                virtual_address);
  }
  // The address has been checked by now, so even an empty write fails outside KSEG0 and KSEG1.
  if (bytes.empty()) return {};
  if (auto r =
          checked(uc_mem_write(impl_->uc(), *physical, bytes.data(), bytes.size()), "uc_mem_write");
      !r) {
    return r;
  }
  // Unicorn keeps running code it translated before the write; drop what lies in the range
  // (by physical page, so the KSEG0 view covers KSEG1 too).
  impl_->forget_translations(kseg0_view(*physical), static_cast<std::uint32_t>(bytes.size()));
  return {};
}

Result<std::vector<std::uint8_t>> Board::read(std::uint32_t virtual_address,
                                              std::uint32_t size) const {
  // The check precedes the allocation, so a size larger than RAM is refused without taking host
  // memory for it.
  const auto physical = ram_range_start(virtual_address, size, impl_->config.ram_size);
  if (!physical) {
    return fail("%#" PRIx32 " bytes at %#" PRIx32 " do not lie in RAM through KSEG0 or KSEG1", size,
                virtual_address);
  }
  std::vector<std::uint8_t> bytes(size);
  if (size == 0) return bytes;
  if (auto r = checked(uc_mem_read(impl_->uc(), *physical, bytes.data(), size), "uc_mem_read");
      !r) {
    return Failure{r.error()};
  }
  return bytes;
}

Result<void> Board::write_word(std::uint32_t virtual_address, std::uint32_t value) {
  // Shifts split the word low byte first: 0x12345678 is stored as 78 56 34 12 whatever the host's
  // byte order.
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return write(virtual_address, bytes);
}

Result<std::uint32_t> Board::read_word(std::uint32_t virtual_address) const {
  auto bytes = read(virtual_address, 4);
  if (!bytes) return Failure{bytes.error()};
  const auto& b = *bytes;
  // The lower three bytes fit in an int; the top one is made unsigned first, so that its high bit
  // is not shifted into the sign.
  return static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16) |
         static_cast<std::uint32_t>(b[3]) << 24;
}

// Builds the pattern as one host buffer of size bytes and leaves the range check to write().
Result<void> Board::fill(std::uint32_t virtual_address, std::uint32_t size, std::uint8_t value) {
  return write(virtual_address, std::vector<std::uint8_t>(size, value));
}

// Register 0 is hard-wired to zero on MIPS, so the engine is not asked. Numbers past 31 also read
// as 0 instead of selecting some unrelated Unicorn register.
std::uint32_t Board::gpr(unsigned number) const {
  if (number == 0 || number > 31) return 0;
  return impl_->engine.read_register(UC_MIPS_REG_0 + static_cast<int>(number));
}

// Matches gpr(): a value for register 0 or for a number past 31 is dropped without an error.
void Board::set_gpr(unsigned number, std::uint32_t value) {
  if (number == 0 || number > 31) return;
  impl_->engine.write_register(UC_MIPS_REG_0 + static_cast<int>(number), value);
}

std::uint32_t Board::pc() const { return impl_->engine.read_register(UC_MIPS_REG_PC); }
void Board::set_pc(std::uint32_t value) { impl_->engine.write_register(UC_MIPS_REG_PC, value); }
std::uint32_t Board::hi() const { return impl_->engine.read_register(UC_MIPS_REG_HI); }
void Board::set_hi(std::uint32_t value) { impl_->engine.write_register(UC_MIPS_REG_HI, value); }
std::uint32_t Board::lo() const { return impl_->engine.read_register(UC_MIPS_REG_LO); }
void Board::set_lo(std::uint32_t value) { impl_->engine.write_register(UC_MIPS_REG_LO, value); }
std::uint32_t Board::status() const { return impl_->engine.read_register(UC_MIPS_REG_CP0_STATUS); }
void Board::set_status(std::uint32_t value) {
  impl_->engine.write_register(UC_MIPS_REG_CP0_STATUS, value);
}

std::uint64_t Board::instruction_count() const { return impl_->instructions; }

// The record getters return references to the board's own lists, which clear_records() empties;
// copy a list to keep it beyond that.
const std::vector<Cp0Write>& Board::cp0_writes() const { return impl_->cp0_writes; }
const std::vector<CacheOperation>& Board::cache_operations() const {
  return impl_->cache_operations;
}
const std::vector<Barrier>& Board::barriers() const { return impl_->barriers; }
const std::vector<MemoryAccess>& Board::memory_accesses() const { return impl_->memory_accesses; }
const std::vector<UartAccess>& Board::uart_accesses() const { return impl_->uart.accesses(); }
const std::string& Board::console() const { return impl_->uart.wire(); }
std::uint64_t Board::uart_stores_while_busy() const { return impl_->uart.stores_while_busy(); }

// The listener is moved into the UART model, so anything it captures by reference must live as
// long as it can still be called.
void Board::set_console_listener(std::function<void(char)> listener) {
  impl_->uart.set_wire_listener(std::move(listener));
}

void Board::clear_records() {
  // The lists are cleared in place: references from the getters stay valid, but iterators and
  // pointers to single records do not.
  impl_->cp0_writes.clear();
  impl_->cache_operations.clear();
  impl_->barriers.clear();
  impl_->memory_accesses.clear();
  impl_->uart.clear_records();
}

}  // namespace marlune::board
