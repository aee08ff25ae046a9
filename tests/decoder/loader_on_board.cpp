/*
 * Places a linked loader on an emulated board and gives tests typed access to its memory and its
 * two entry points. The constructor resolves the loader's symbols, creates the board, loads the
 * image and zeroes the variable area; a failure on the way leaves a message in error_, and the
 * object must then not be used. Both stage calls start from the same stack pointer and exchange
 * their values through the variable area.
 */
#include "tests/decoder/loader_on_board.hpp"

#include <gtest/gtest.h>

#include "start/link_map.h"

namespace marlune::test {
namespace {

// boot_main's own frame sits between the boot stack's first stack pointer and its calls.
constexpr uint32_t kBootMainFrame = 64;

}  // namespace

LoaderOnBoard::LoaderOnBoard(const LinkedLoader& loader)
    : loader_(loader),
      payload_start_(loader.symbol("payload_start")),
      image_end_(loader.symbol("image_end")),
      variable_area_(loader.symbol("payload_remaining")),
      prob_table_(loader.symbol("prob_table")),
      system_halt_(loader.symbol("system_halt")),
      caller_sp_(loader.symbol("boot_stack_pointer") - kBootMainFrame),
      read_header_(loader.symbol("payload_read_header")),
      decode_(loader.symbol("payload_decode")) {
  if (!loader.error().empty()) {
    error_ = loader.error();
    // From here and from the next return, board_ stays null, so callers check error() before
    // anything else.
    return;
  }
  auto board = board::Board::create();
  if (!board) {
    error_ = "board: " + board.error();
    return;
  }
  board_ = std::move(board).value();
  if (auto loaded = board_->load_raw(loader.raw_image(), LINK_ADDRESS); !loaded) {
    error_ = "load: " + loaded.error();
    return;
  }
  board_->add_stop(system_halt_);
  set_variables({});
}

VariableArea LoaderOnBoard::variables() const {
  VariableArea v;
  uint32_t* words = &v.payload_remaining;
  // Word i of the struct pairs with offset 4 * i, so the field order must match the loader's:
  // table_address is word 5 at offset 20, kernel_size word 6 at offset 24.
  for (uint32_t i = 0; i < 8; ++i) words[i] = read_word(variable_area_ + 4 * i);
  return v;
}

void LoaderOnBoard::set_variables(const VariableArea& v) {
  const uint32_t* words = &v.payload_remaining;
  for (uint32_t i = 0; i < 8; ++i) EXPECT_TRUE(board_->write_word(variable_area_ + 4 * i, words[i]));
}

board::CallResult LoaderOnBoard::read_header(uint64_t budget) {
  return board_->call(read_header_, {}, caller_sp_, budget);
}

board::CallResult LoaderOnBoard::decode(uint64_t budget) {
  return board_->call(decode_, {}, caller_sp_, budget);
}

std::vector<uint8_t> LoaderOnBoard::read(uint32_t address, uint32_t size) const {
  auto bytes = board_->read(address, size);
  EXPECT_TRUE(bytes) << bytes.error();
  // A failed read still yields `size` zero bytes, so a caller that indexes the result, as
  // read_text does, stays within it.
  return bytes ? *bytes : std::vector<uint8_t>(size);
}

uint32_t LoaderOnBoard::read_word(uint32_t address) const {
  auto word = board_->read_word(address);
  EXPECT_TRUE(word) << word.error();
  return word ? *word : 0;
}

void LoaderOnBoard::write(uint32_t address, const std::vector<uint8_t>& bytes) {
  auto written = board_->write(address, bytes);
  EXPECT_TRUE(written) << written.error();
}

std::string LoaderOnBoard::read_text(uint32_t address) const {
  std::string text;
  // Reading byte by byte touches nothing behind the NUL; without a NUL the text ends at 256
  // characters.
  for (uint32_t a = address; text.size() < 256; ++a) {
    const uint8_t c = read(a, 1)[0];
    if (c == 0) break;
    text.push_back(static_cast<char>(c));
  }
  return text;
}

}  // namespace marlune::test
