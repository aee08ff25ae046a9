// The one C library routine the loader links: the LZMA SDK copies its look-ahead bytes with it.
// Built without loop-to-library-call rewriting, which would turn this loop into a call to itself.
#include <cstddef>

// Copies `size` bytes from `source` to `destination`, lowest first; the two do not overlap.
// Returns `destination`. Touches nothing else.
extern "C" void* memcpy(void* destination, const void* source, std::size_t size) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  while (size--) *to++ = *from++;
  return destination;
}
