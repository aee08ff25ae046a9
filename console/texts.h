// The format engine's own texts, in the texts area.
#pragma once

namespace marlune::console {
extern const char kEmptyText[];  // the closing run's single NUL
extern const char kFatalText[25];  // the format engine's failure message: 24 bytes, no line end
}  // namespace marlune::console
