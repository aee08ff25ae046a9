// The main sequence's texts, each in its slot, in the order the code names them.
#include "loader/messages.h"

#include "start/text_slot.h"

namespace marlune::messages {
TEXT_SLOT(02) extern const char kBanner[] = "\n\nMarlune kernel loader for MIPS based SoC\n";
TEXT_SLOT(03) extern const char kBannerAuthors[] =
    "Copyright (C) 2026 The Marlune kernel loader authors\n";
TEXT_SLOT(04) extern const char kIncorrectProperties[] = "Incorrect LZMA stream properties!\n";
TEXT_SLOT(05) extern const char kSystemHalted[] = "\nSystem halted!\n";
TEXT_SLOT(06) extern const char kDecompressing[] = "Decompressing kernel... ";
TEXT_SLOT(07) extern const char kDone[] = "done!\n";
TEXT_SLOT(08) extern const char kFailed[] = "failed, ";
TEXT_SLOT(09) extern const char kDataError[] = "data error!\n";
TEXT_SLOT(10) extern const char kStartingKernel[] = "Starting kernel at %08x...\n\n";
// The header stage's refusal of a kernel that would reach the link address: in the last slot,
// so that every text before it keeps its place in the texts area.
TEXT_SLOT(11) extern const char kKernelTooLarge[] = "Kernel too large!\n";
}  // namespace marlune::messages
