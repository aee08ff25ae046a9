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
// "the kernel " once the kernel was entered. `budget` is the run's instruction budget.
std::string describe_stop(const Stop& stop, std::uint64_t budget, std::string_view entered,
                          std::string_view who);

}  // namespace marlune::board

#endif
