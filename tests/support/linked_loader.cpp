#include "tests/support/linked_loader.hpp"

#include <gtest/gtest.h>

namespace marlune::test {

LinkedLoader::LinkedLoader(const std::vector<uint8_t>& payload)
    : LinkedLoader(image::build_image_from_payload(payload, image::LinkInputs::from_build())) {}

LinkedLoader::LinkedLoader(Result<image::BuiltImage> built) {
  if (!built) {
    error_ = "link: " + built.error();
    return;
  }
  built_ = std::move(built).value();
  auto elf = elf::File::parse(built_.linked_loader);
  if (!elf) {
    error_ = "linked loader: " + elf.error();
    return;
  }
  elf_ = std::make_unique<elf::File>(std::move(elf).value());
}

const elf::Symbol* LinkedLoader::find_symbol(std::string_view name) const {
  return elf_ ? elf_->find_symbol(name) : nullptr;
}

uint32_t LinkedLoader::symbol(std::string_view name) const {
  const elf::Symbol* found = find_symbol(name);
  EXPECT_NE(found, nullptr) << "no symbol " << name;
  return found ? found->value : 0;
}

std::vector<uint8_t> payload_ending_at(uint32_t image_end, uint8_t fill) {
  // The payload starts where the texts end, whatever the payload: find it once.
  static const uint32_t payload_start = LinkedLoader(std::vector<uint8_t>(16)).symbol("payload_start");
  return std::vector<uint8_t>(image_end - payload_start, fill);
}

}  // namespace marlune::test
