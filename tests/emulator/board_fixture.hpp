// The fixture of the board tests: a fresh board per test, and helpers that place code on it.
#ifndef MARLUNE_TESTS_BOARD_BOARD_FIXTURE_HPP
#define MARLUNE_TESTS_BOARD_BOARD_FIXTURE_HPP

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "emulator/board.hpp"
#include "snippet.hpp"

namespace marlune::test {

// Every run in these tests has a budget; none of the snippets needs more.
inline constexpr std::uint64_t kBudget = 1'000'000;

class BoardTest : public testing::Test {
 protected:
  void SetUp() override { create_board({}); }

  void create_board(const board::BoardConfig& config) {
    auto created = board::Board::create(config);
    ASSERT_TRUE(created) << created.error();
    board_ = std::move(created).value();
  }

  board::Board& board() { return *board_; }

  // Places instruction words at `address` and sets PC there.
  void load_words(std::uint32_t address, std::initializer_list<std::uint32_t> words) {
    const std::vector<std::uint32_t> w(words);
    auto loaded = board().load_raw(words_to_bytes(w), address);
    ASSERT_TRUE(loaded) << loaded.error();
  }

  // Places a snippet at its link address (or, for code that allows it, elsewhere).
  Snippet load(std::string_view name) {
    Snippet s = load_snippet(name);
    place(s, s.address);
    return s;
  }
  void place(const Snippet& s, std::uint32_t address) {
    auto loaded = board().load_raw(s.code, address);
    ASSERT_TRUE(loaded) << loaded.error();
  }

  std::unique_ptr<board::Board> board_;
};

}  // namespace marlune::test

#endif
