// The exception numbers that Unicorn's MIPS interrupt hook delivers (the emulator's own
// numbering, not the Cause register's ExcCode), and their names in stop reports.
#ifndef MARLUNE_BOARD_CPU_EXCEPTION_HPP
#define MARLUNE_BOARD_CPU_EXCEPTION_HPP

#include <string>

namespace marlune::board::cpu_exception {

inline constexpr int kAddressErrorLoad = 12;   // misaligned load or fetch
inline constexpr int kAddressErrorStore = 13;  // misaligned store
inline constexpr int kSyscall = 17;
inline constexpr int kBreak = 18;
inline constexpr int kCoprocessorUnusable = 19;
inline constexpr int kReservedInstruction = 20;
inline constexpr int kOverflow = 21;
inline constexpr int kTrap = 22;
inline constexpr int kTlbLoad = 26;  // load or fetch through an unmapped TLB entry
inline constexpr int kTlbStore = 27;

inline std::string name(int number) {
  switch (number) {
    case kAddressErrorLoad: return "address error on load or fetch";
    case kAddressErrorStore: return "address error on store";
    case kSyscall: return "syscall";
    case kBreak: return "break";
    case kCoprocessorUnusable: return "coprocessor unusable";
    case kReservedInstruction: return "reserved instruction";
    case kOverflow: return "arithmetic overflow";
    case kTrap: return "trap";
    case kTlbLoad: return "TLB miss on load or fetch";
    case kTlbStore: return "TLB miss on store";
    default: return "CPU exception " + std::to_string(number);
  }
}

}  // namespace marlune::board::cpu_exception

#endif
