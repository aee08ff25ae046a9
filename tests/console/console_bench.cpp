/*
 * Runs single routines of the linked loader on an emulated board, apart from a whole boot. The
 * linked image is shared by all tests, while SetUp loads it into a new board each time, so what
 * one test writes to memory cannot reach the next. Tests prepare memory with the write helpers,
 * then start a routine by its symbol name, either to its end or with console_emit intercepted.
 * Helpers that return a value record a failure and go on with zero or an empty string, while the
 * void ones return at the failed step.
 */
#include "tests/console/console_bench.hpp"

#include <cstdio>
#include <optional>
#include <span>

#include "elf/elf32.hpp"
#include "start/link_map.h"
#include "tests/support/linked_loader.hpp"

namespace marlune::console_test {
namespace {

// The routines are called directly, so the payload only has to be there: 13 header bytes and
// a few more that nothing decodes.
std::vector<uint8_t> dummy_payload() {
  std::vector<uint8_t> payload = {0x6D, 0x00, 0x00, 0x01, 0x00, 16, 0, 0, 0, 0, 0, 0, 0};
  // Adds 19 zero bytes after the header.
  payload.resize(32, 0x00);
  return payload;
}

// Linked on first use and kept for the whole test program.
const test::LinkedLoader& loader_image() {
  // A local static is built on the first call only, and later calls return the same object. A link
  // error stays inside it until SetUp checks for it.
  static const test::LinkedLoader loader(dummy_payload());
  return loader;
}

const elf::Symbol* find(std::string_view name) { return loader_image().find_symbol(name); }

}  // namespace

void ConsoleBench::SetUp() {
  const test::LinkedLoader& image = loader_image();
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test uses a board that was
  // not created.
  ASSERT_EQ(image.error(), "");
  Result<std::unique_ptr<board::Board>> created = board::Board::create();
  ASSERT_TRUE(created) << created.error();
  board_ = std::move(created.value());
  Result<void> loaded = board_->load_raw(image.raw_image(), LINK_ADDRESS);
  ASSERT_TRUE(loaded) << loaded.error();
}

const std::vector<uint8_t>& loader_raw_image() { return loader_image().raw_image(); }

// The link address of a symbol of the linked loader; fails the test when there is none.
uint32_t loader_symbol(std::string_view name) {
  const elf::Symbol* found = find(name);
  EXPECT_NE(found, nullptr) << "no symbol " << name << " in the linked loader";
  return found ? found->value : 0;
}

uint32_t loader_symbol_size(std::string_view name) {
  const elf::Symbol* found = find(name);
  EXPECT_NE(found, nullptr) << "no symbol " << name << " in the linked loader";
  return found ? found->size : 0;
}

void ConsoleBench::write_bytes(uint32_t address, std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // Writes exactly the view's bytes. A terminating NUL is stored only if the view includes it.
  Result<void> written = board_->write(address, std::span(data, bytes.size()));
  ASSERT_TRUE(written) << written.error();
}

void ConsoleBench::write_words(uint32_t address, const std::vector<uint32_t>& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    Result<void> written = board_->write_word(address + 4 * static_cast<uint32_t>(i), words[i]);
    ASSERT_TRUE(written) << written.error();
  }
}

void ConsoleBench::fill(uint32_t address, uint32_t size, uint8_t value) {
  Result<void> filled = board_->fill(address, size, value);
  ASSERT_TRUE(filled) << filled.error();
}

std::string ConsoleBench::read_string(uint32_t address, uint32_t size) {
  Result<std::vector<uint8_t>> bytes = board_->read(address, size);
  EXPECT_TRUE(bytes) << bytes.error();
  // The length comes from the bytes read, so NUL bytes inside the range are kept.
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

uint8_t ConsoleBench::read_byte(uint32_t address) {
  const std::string byte = read_string(address, 1);
  return byte.empty() ? 0 : static_cast<uint8_t>(byte[0]);
}

board::CallResult ConsoleBench::call(std::string_view routine, const std::vector<uint32_t>& args) {
  return board_->call(symbol(routine), args, kStackPointer, kBudget);
}

RecordedRuns ConsoleBench::record_runs(std::string_view routine,
                                       const std::vector<uint32_t>& args, size_t max_runs) {
  const uint32_t emit = symbol("console_emit");
  // A run resumed after a stop is no longer the board's call, so the return is a stop too.
  const uint32_t return_address = board_->config().call_return_address;
  // Stops left from earlier work would end the run at addresses the loop below does not expect.
  board_->clear_stops();
  board_->add_stop(return_address, 1);
  // Arrivals are counted from the start of the call, so each stop is set for the next number: 1,
  // then 2, then 3.
  uint32_t arrival = 1;
  board_->add_stop(emit, arrival);
  board::Stop stop = call(routine, args).stop;
  RecordedRuns recorded;
  // When max_runs is reached, the loop ends with the routine stopped at one more entry, which is
  // not recorded. With a limit of 64 that is the 65th.
  while (stop.reason == board::StopReason::stop_address && stop.pc == emit &&
         recorded.runs.size() < max_runs) {
    EmitCall run{board_->gpr(board::reg::a0), board_->gpr(board::reg::a1),
                 static_cast<int32_t>(board_->gpr(board::reg::a2)), {}};
    // A length outside this range is still recorded, but no memory is read for it and its bytes
    // stay empty.
    if (run.length > 0 && run.length <= 4096)
      run.bytes = read_string(run.address, static_cast<uint32_t>(run.length));
    recorded.runs.push_back(std::move(run));
    board_->add_stop(emit, ++arrival);
    // Continues at the return address as if console_emit had finished. The next stop has to be set
    // before the run resumes, or the following call would go through unrecorded.
    board_->set_pc(board_->gpr(board::reg::ra));
    stop = board_->run(kBudget);
  }
  // Reports a normal return the same way whether or not the run was interrupted.
  if (stop.reason == board::StopReason::stop_address && stop.pc == return_address)
    stop.reason = board::StopReason::returned;
  board_->clear_stops();
  recorded.stop = stop;
  return recorded;
}

std::string escaped(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    // Where char is signed, 0xE9 would be negative and print as FFFFFFE9. The backslash is escaped
    // too, so text that looks like an escape cannot be mistaken for one.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out;
}

}  // namespace marlune::console_test
