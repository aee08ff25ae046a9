// boot_main: the loader's main sequence. Until it is built, the loader parks here.
#include <cstdint>

extern "C" [[noreturn]] void boot_main(uint32_t, uint32_t, uint32_t, uint32_t) {
  for (;;) {
  }
}
