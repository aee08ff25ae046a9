// The main sequence's console messages, in the texts area.
#pragma once

namespace marlune::messages {
extern const char kBanner[];
extern const char kBannerAuthors[];
extern const char kIncorrectProperties[];
extern const char kSystemHalted[];
extern const char kDecompressing[];
extern const char kDone[];
extern const char kFailed[];
extern const char kDataError[];
extern const char kStartingKernel[];
extern const char kKernelTooLarge[];
}  // namespace marlune::messages
