// How a run on the board ended, in words: the line marlune-boot prints on stderr.
#ifndef MARLUNE_EMULATOR_STOP_REPORT_HPP
#define MARLUNE_EMULATOR_STOP_REPORT_HPP

#include <cstdint>
#include <string>
#include <string_view>

#include "emulator/board.hpp"

namespace marlune::board {

// One line, without a line end. `entered` names a stop address that is the kernel's entry
// ("kernel entered"); empty for any other stop. `who` is what was running, "" for the loader or
// "the kernel " once the kernel was entered. `budget` is the whole boot's instruction budget,
// and `earlier` the instructions run before this run (the loader's, for the kernel's run).
//
// The count in the line is the budget that reaches this stop: the boot's instructions up to it,
// the faulting one included for an exception (it was started). Once `who` is named, its own
// share follows.
std::string describe_stop(const Stop& stop, std::uint64_t budget, std::string_view entered,
                          std::string_view who, std::uint64_t earlier = 0);

}  // namespace marlune::board

#endif
