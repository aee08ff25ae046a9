// The format engine's two texts, first in the texts area.
#include "console/texts.h"

#include "start/text_slot.h"

namespace marlune::console {
TEXT_SLOT(00) extern const char kEmptyText[] = "";
TEXT_SLOT(01) extern const char kFatalText[25] = "fatal error in lp_Print!";
}  // namespace marlune::console
