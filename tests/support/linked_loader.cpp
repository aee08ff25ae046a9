#include "tests/support/linked_loader.hpp"

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>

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

namespace {

// "marlune::console::kEmptyText" for "_ZN7marlune7console10kEmptyTextE"; empty for a name that
// is not a mangled C++ name.
std::string demangled(const std::string& name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> plain(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string();
}

}  // namespace

const elf::Symbol* LinkedLoader::find_symbol(std::string_view name) const {
  if (!elf_) return nullptr;
  if (const elf::Symbol* found = elf_->find_symbol(name)) return found;
  if (name.find("::") == std::string_view::npos) return nullptr;
  for (const elf::Symbol& s : elf_->symbols())
    if (s.name.starts_with("_Z") && demangled(s.name) == name) return &s;
  return nullptr;
}

// A missing symbol records a non-fatal failure and yields 0, so the caller runs on.
uint32_t LinkedLoader::symbol(std::string_view name) const {
  const elf::Symbol* found = find_symbol(name);
  EXPECT_NE(found, nullptr) << "no symbol " << name;
  return found ? found->value : 0;
}

uint32_t LinkedLoader::symbol_size(std::string_view name) const {
  const elf::Symbol* found = find_symbol(name);
  EXPECT_NE(found, nullptr) << "no symbol " << name;
  return found ? found->size : 0;
}

std::vector<uint8_t> payload_ending_at(uint32_t image_end, uint8_t fill) {
  // The payload starts where the texts end, whatever the payload: find it once.
  static const uint32_t payload_start = LinkedLoader(std::vector<uint8_t>(16)).symbol("payload_start");
  // image_end must not lie below payload_start, or the unsigned difference wraps to a huge size.
  return std::vector<uint8_t>(image_end - payload_start, fill);
}

const LinkedLoader& loader_ending_at(uint32_t image_end) {
  static std::map<uint32_t, std::unique_ptr<LinkedLoader>> loaders;
  auto& loader = loaders[image_end];
  if (!loader) loader = std::make_unique<LinkedLoader>(payload_ending_at(image_end));
  EXPECT_EQ(loader->error(), "");
  return *loader;
}

}  // namespace marlune::test
