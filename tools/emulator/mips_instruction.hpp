// Decoding of the few MIPS32 instructions that the board looks at: the ones it records (mtc0,
// CACHE, sync, ehb), the endless self-loop it treats as a halt, the branches and jumps whose
// delay slot a budget stop must not split off, and the loads, stores, jumps, traps and
// overflowing adds it needs to find the instruction behind a memory access or a CPU exception
// inside the block that was running.
#ifndef MARLUNE_BOARD_MIPS_INSTRUCTION_HPP
#define MARLUNE_BOARD_MIPS_INSTRUCTION_HPP

#include <cstdint>
#include <optional>

namespace marlune::board::mips {

inline constexpr std::uint32_t kInstructionSize = 4;

constexpr unsigned opcode(std::uint32_t w) { return w >> 26; }
constexpr unsigned rs(std::uint32_t w) { return (w >> 21) & 31; }
constexpr unsigned rt(std::uint32_t w) { return (w >> 16) & 31; }
constexpr unsigned rd(std::uint32_t w) { return (w >> 11) & 31; }
constexpr unsigned shift_amount(std::uint32_t w) { return (w >> 6) & 31; }
constexpr unsigned function(std::uint32_t w) { return w & 63; }
constexpr std::int32_t immediate(std::uint32_t w) { return static_cast<std::int16_t>(w & 0xFFFF); }

inline constexpr unsigned kOpRType = 0x00;  // the operation is in the function field
inline constexpr unsigned kOpRegImm = 0x01;
inline constexpr unsigned kOpJump = 0x02;
inline constexpr unsigned kOpJumpAndLink = 0x03;
inline constexpr unsigned kOpBeq = 0x04;
inline constexpr unsigned kOpBgtz = 0x07;  // beq bne blez bgtz: 0x04..0x07
inline constexpr unsigned kOpAddi = 0x08;
inline constexpr unsigned kOpCop0 = 0x10;
inline constexpr unsigned kOpCop1 = 0x11;
inline constexpr unsigned kOpCop2 = 0x12;
inline constexpr unsigned kOpBeql = 0x14;
inline constexpr unsigned kOpBgtzl = 0x17;  // beql bnel blezl bgtzl: 0x14..0x17
inline constexpr unsigned kCopBranch = 0x08;  // rs field of bc1f/bc1t/bc2f/bc2t and their likelies
inline constexpr unsigned kOpCache = 0x2F;

// mtc0 rt, rd, sel: COP0 with rs = MT and bits 10..3 clear.
struct Mtc0 {
  unsigned rt;
  unsigned rd;
  unsigned select;
};
constexpr std::optional<Mtc0> decode_mtc0(std::uint32_t w) {
  if ((w & 0xFFE007F8) != 0x40800000) return std::nullopt;
  return Mtc0{rt(w), rd(w), w & 7};
}

// CACHE op, offset(base): the operation sits where other instructions keep rt. The two that a
// loader needs to make written code visible to instruction fetch, line by line:
inline constexpr unsigned kCacheHitWritebackInvalidateD = 0x15;  // primary data cache
inline constexpr unsigned kCacheHitInvalidateI = 0x10;           // primary instruction cache
struct Cache {
  unsigned base;
  unsigned op;
  std::int32_t offset;
};
constexpr std::optional<Cache> decode_cache(std::uint32_t w) {
  if (opcode(w) != kOpCache) return std::nullopt;
  return Cache{rs(w), rt(w), immediate(w)};
}

// sync stype: R-type function 0x0F with rs, rt and rd clear.
constexpr bool is_sync(std::uint32_t w) { return (w & 0xFFFFF83F) == 0x0000000F; }
constexpr unsigned sync_type(std::uint32_t w) { return shift_amount(w); }

// ehb is sll $0, $0, 3.
inline constexpr std::uint32_t kEhb = 0x000000C0;
constexpr bool is_ehb(std::uint32_t w) { return w == kEhb; }

// sll $0, $0, n: nop (n = 0), ssnop (1) and ehb (3) do nothing to a program's state.
constexpr bool is_nop_like(std::uint32_t w) { return (w & 0xFFFFF83F) == 0; }

// The target of an unconditional PC-relative branch (beq rs, rs; bgez $0) or of a j, when `w`
// is one of them and stands at `pc`.
constexpr std::optional<std::uint32_t> unconditional_branch_target(std::uint32_t w,
                                                                   std::uint32_t pc) {
  const std::uint32_t relative = pc + 4 + (static_cast<std::uint32_t>(immediate(w)) << 2);
  if (opcode(w) == kOpBeq && rs(w) == rt(w)) return relative;
  if (opcode(w) == kOpRegImm && rs(w) == 0 && rt(w) == 0x01) return relative;
  if (opcode(w) == kOpJump) return ((pc + 4) & 0xF0000000) | ((w & 0x03FFFFFF) << 2);
  return std::nullopt;
}

// An endless loop that changes nothing: a branch to itself with a nop-like delay slot, the way
// a program halts with interrupts off ("b ." or "j .").
constexpr bool is_self_loop(std::uint32_t branch, std::uint32_t delay_slot, std::uint32_t pc) {
  const auto target = unconditional_branch_target(branch, pc);
  return target && *target == pc && is_nop_like(delay_slot);
}

// jr rs and jalr rd, rs (with or without the hazard-barrier hint): the register that holds the
// target.
constexpr std::optional<unsigned> register_jump_source(std::uint32_t w) {
  if (opcode(w) == kOpRType && (function(w) == 0x08 || function(w) == 0x09)) return rs(w);
  return std::nullopt;
}

// Every branch and jump of MIPS32r2, taken or not, likely or not, runs the next instruction (its
// delay slot) as part of itself: j jal jr jalr, beq bne blez bgtz and their likelies, the
// REGIMM branches bltz bgez bltzal bgezal and their likelies, and bc1* / bc2*.
constexpr bool has_delay_slot(std::uint32_t w) {
  const unsigned op = opcode(w);
  if (op == kOpRType) return function(w) == 0x08 || function(w) == 0x09;
  if (op == kOpRegImm) return (rt(w) & 0x0C) == 0;  // rt 0x00..0x03 and 0x10..0x13
  if (op == kOpJump || op == kOpJumpAndLink) return true;
  if (op >= kOpBeq && op <= kOpBgtz) return true;
  if (op >= kOpBeql && op <= kOpBgtzl) return true;
  if (op == kOpCop1 || op == kOpCop2) return rs(w) == kCopBranch;
  return false;
}

// A load or a store: lb lh lwl lw lbu lhu lwr ll, sb sh swl sw swr sc.
struct MemoryAccess {
  bool is_store;
  unsigned size;         // bytes: 1, 2 or 4
  bool partial;          // lwl, lwr, swl, swr: the aligned word holding the address is touched
  bool needs_alignment;  // lh lhu lw ll sh sw sc fault on an address that is not a multiple of size
  unsigned base;
  std::int32_t offset;
};
constexpr std::optional<MemoryAccess> decode_memory_access(std::uint32_t w) {
  const unsigned base = rs(w);
  const std::int32_t offset = immediate(w);
  // clang-format off
  switch (opcode(w)) {
    case 0x20: case 0x24: return MemoryAccess{false, 1, false, false, base, offset};  // lb lbu
    case 0x21: case 0x25: return MemoryAccess{false, 2, false, true, base, offset};   // lh lhu
    case 0x23: case 0x30: return MemoryAccess{false, 4, false, true, base, offset};   // lw ll
    case 0x22: case 0x26: return MemoryAccess{false, 4, true, false, base, offset};   // lwl lwr
    case 0x28: return MemoryAccess{true, 1, false, false, base, offset};              // sb
    case 0x29: return MemoryAccess{true, 2, false, true, base, offset};               // sh
    case 0x2B: case 0x38: return MemoryAccess{true, 4, false, true, base, offset};    // sw sc
    case 0x2A: case 0x2E: return MemoryAccess{true, 4, true, false, base, offset};    // swl swr
    default: return std::nullopt;
  }
  // clang-format on
}

// add, sub and addi trap on signed overflow; given the operands, does this one?
struct Overflowing {
  unsigned first;
  std::optional<unsigned> second;  // a register, or the immediate below
  std::int32_t immediate;
  bool subtract;
};
constexpr std::optional<Overflowing> decode_overflowing(std::uint32_t w) {
  if (opcode(w) == kOpRType && function(w) == 0x20) return Overflowing{rs(w), rt(w), 0, false};
  if (opcode(w) == kOpRType && function(w) == 0x22) return Overflowing{rs(w), rt(w), 0, true};
  if (opcode(w) == kOpAddi) return Overflowing{rs(w), std::nullopt, immediate(w), false};
  return std::nullopt;
}
constexpr bool overflows(std::int32_t a, std::int32_t b, bool subtract) {
  const std::int64_t r = subtract ? std::int64_t{a} - b : std::int64_t{a} + b;
  return r < INT32_MIN || r > INT32_MAX;
}

// The conditional traps: tge tgeu tlt tltu teq tne and their immediate forms.
struct Trap {
  enum class Condition { ge, geu, lt, ltu, eq, ne } condition;
  unsigned first;
  std::optional<unsigned> second;  // a register, or the immediate below
  std::int32_t immediate;
};
constexpr std::optional<Trap> decode_trap(std::uint32_t w) {
  using C = Trap::Condition;
  if (opcode(w) == kOpRType) {
    switch (function(w)) {
      case 0x30: return Trap{C::ge, rs(w), rt(w), 0};
      case 0x31: return Trap{C::geu, rs(w), rt(w), 0};
      case 0x32: return Trap{C::lt, rs(w), rt(w), 0};
      case 0x33: return Trap{C::ltu, rs(w), rt(w), 0};
      case 0x34: return Trap{C::eq, rs(w), rt(w), 0};
      case 0x36: return Trap{C::ne, rs(w), rt(w), 0};
      default: return std::nullopt;
    }
  }
  if (opcode(w) == kOpRegImm) {
    switch (rt(w)) {
      case 0x08: return Trap{C::ge, rs(w), std::nullopt, immediate(w)};
      case 0x09: return Trap{C::geu, rs(w), std::nullopt, immediate(w)};
      case 0x0A: return Trap{C::lt, rs(w), std::nullopt, immediate(w)};
      case 0x0B: return Trap{C::ltu, rs(w), std::nullopt, immediate(w)};
      case 0x0C: return Trap{C::eq, rs(w), std::nullopt, immediate(w)};
      case 0x0E: return Trap{C::ne, rs(w), std::nullopt, immediate(w)};
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}
constexpr bool traps(Trap::Condition c, std::uint32_t a, std::uint32_t b) {
  using C = Trap::Condition;
  const auto sa = static_cast<std::int32_t>(a);
  const auto sb = static_cast<std::int32_t>(b);
  switch (c) {
    case C::ge: return sa >= sb;
    case C::geu: return a >= b;
    case C::lt: return sa < sb;
    case C::ltu: return a < b;
    case C::eq: return a == b;
    case C::ne: return a != b;
  }
  return false;
}

// wait: with interrupts off the processor sleeps for ever.
constexpr bool is_wait(std::uint32_t w) { return (w & 0xFE00003F) == 0x42000020; }

}  // namespace marlune::board::mips

#endif
