#include "snippet.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "host/files.hpp"

namespace marlune::test {

std::string snippet_path(std::string_view name) {
  return std::string(MARLUNE_SNIPPET_DIR) + "/" + std::string(name) + ".elf";
}

std::vector<std::uint8_t> read_file_bytes(const std::string& path) {
  // A snippet is a few hundred bytes; a megabyte is far more than any.
  Result<std::vector<std::uint8_t>> bytes = host::read_file(path, 1u << 20);
  if (!bytes) {
    ADD_FAILURE() << bytes.error();
    return {};
  }
  return std::move(bytes).value();
}

Snippet load_snippet(std::string_view name) {
  Snippet snippet;
  snippet.name = name;
  const std::string path = snippet_path(name);
  auto file = elf::File::parse(read_file_bytes(path));
  if (!file) {
    ADD_FAILURE() << path << ": " << file.error();
    return snippet;
  }
  const elf::SectionHeader* text = file->find_section(".text");
  if (text == nullptr) {
    ADD_FAILURE() << path << ": no .text section";
    return snippet;
  }
  const auto bytes = file->section_bytes(*text);
  snippet.code.assign(bytes.begin(), bytes.end());
  snippet.address = text->address;
  snippet.symbols = file->symbols();
  return snippet;
}

std::uint32_t Snippet::label(std::string_view label_name) const {
  for (const elf::Symbol& s : symbols) {
    if (s.name == label_name) return s.value;
  }
  ADD_FAILURE() << "snippet " << name << " has no label " << label_name;
  return 0;
}

std::vector<std::uint8_t> words_to_bytes(std::span<const std::uint32_t> words) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t w : words) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return bytes;
}

}  // namespace marlune::test
