// A test snippet: a small MIPS program from snippets/, assembled and linked at 0x80001000 when
// the tests are built. Its code is the linked .text; its labels come from the symbol table.
#ifndef MARLUNE_TESTS_BOARD_SNIPPET_HPP
#define MARLUNE_TESTS_BOARD_SNIPPET_HPP

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "elf/elf32.hpp"

namespace marlune::test {

inline constexpr std::uint32_t kSnippetLinkAddress = 0x80001000;

struct Snippet {
  std::string name;
  std::vector<std::uint8_t> code;
  std::uint32_t address = 0;   // the link address of code[0]
  std::vector<elf::Symbol> symbols;

  // The label's address, linked at `address`; a missing label fails the test and gives 0.
  std::uint32_t label(std::string_view name) const;
  // The same label in a copy of the code placed at `placed_at`.
  std::uint32_t label_at(std::string_view name, std::uint32_t placed_at) const {
    return label(name) - address + placed_at;
  }
};

// Reads snippets/<name>.elf from the build; a missing or unreadable file fails the test.
Snippet load_snippet(std::string_view name);

std::string snippet_path(std::string_view name);
std::vector<std::uint8_t> read_file_bytes(const std::string& path);

// Little-endian bytes of instruction words.
std::vector<std::uint8_t> words_to_bytes(std::span<const std::uint32_t> words);

}  // namespace marlune::test

#endif
