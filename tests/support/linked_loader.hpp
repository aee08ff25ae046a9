// The loader linked around one payload, as tests use it: the raw image, the image file and the
// linked loader's symbols.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "elf/elf32.hpp"
#include "image/builder.hpp"

namespace marlune::test {

class LinkedLoader {
 public:
  // Links the payload as it is, without the image tool's checks.
  explicit LinkedLoader(const std::vector<uint8_t>& payload);
  // Takes an image built by the image tool's library.
  explicit LinkedLoader(Result<image::BuiltImage> built);

  const std::string& error() const { return error_; }  // empty when linked
  const std::vector<uint8_t>& raw_image() const { return built_.raw_image; }
  const std::vector<uint8_t>& image_file() const { return built_.image_file; }
  const std::vector<uint8_t>& payload() const { return built_.payload; }
  // A symbol by its name in the symbol table or, for C++ names, by its demangled name
  // ("marlune::console::kEmptyText"). symbol() fails the test when there is none;
  // find_symbol() gives nullptr.
  uint32_t symbol(std::string_view name) const;
  uint32_t symbol_size(std::string_view name) const;
  const elf::Symbol* find_symbol(std::string_view name) const;

 private:
  std::string error_;
  image::BuiltImage built_;
  std::unique_ptr<elf::File> elf_;
};

// A payload of `fill` bytes long enough that the linked image ends at `image_end`.
std::vector<uint8_t> payload_ending_at(uint32_t image_end, uint8_t fill = 0xA5);

// The loader linked around payload_ending_at(image_end), once per test program and image end;
// a failed link fails the test.
const LinkedLoader& loader_ending_at(uint32_t image_end);

}  // namespace marlune::test
