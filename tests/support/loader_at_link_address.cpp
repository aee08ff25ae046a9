#include "tests/support/loader_at_link_address.hpp"

#include <span>

namespace marlune::test {
namespace {

// Between the boot stack's first stack pointer and the calls of main_sequence's callees:
// boot_main's frame (argument save area, four boot arguments, ra: 40 bytes) and
// main_sequence's own (24 bytes, as the compiler lays it out).
constexpr uint32_t kBootMainFrame = 40;
constexpr uint32_t kMainSequenceFrame = 24;

std::vector<uint8_t> dummy_payload() {
  std::vector<uint8_t> payload = {0x6D, 0x00, 0x00, 0x01, 0x00, 16, 0, 0, 0, 0, 0, 0, 0};
  payload.resize(32, 0x00);
  return payload;
}

}  // namespace

const LinkedLoader& loader_for_calls() {
  static const LinkedLoader loader(dummy_payload());
  return loader;
}

LoaderAtLinkAddress::LoaderAtLinkAddress(const LinkedLoader& loader, const board::BoardConfig& config)
    : loader_(loader),
      payload_start_(loader.symbol("payload_start")),
      image_end_(loader.symbol("image_end")),
      variable_area_(loader.symbol("payload_remaining")),
      prob_table_(loader.symbol("prob_table")),
      system_halt_(loader.symbol("system_halt")),
      caller_sp_(loader.symbol("boot_stack_pointer") - kBootMainFrame - kMainSequenceFrame) {
  if (!loader.error().empty()) {
    error_ = loader.error();
    return;
  }
  auto board = board::Board::create(config);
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

VariableArea LoaderAtLinkAddress::variables() const {
  VariableArea v;
  uint32_t* words = &v.payload_remaining;
  for (uint32_t i = 0; i < 8; ++i) words[i] = read_word(variable_area_ + 4 * i);
  return v;
}

void LoaderAtLinkAddress::set_variables(const VariableArea& v) {
  const uint32_t* words = &v.payload_remaining;
  for (uint32_t i = 0; i < 8; ++i) EXPECT_TRUE(board_->write_word(variable_area_ + 4 * i, words[i]));
}

board::CallResult LoaderAtLinkAddress::call(std::string_view routine,
                                            const std::vector<uint32_t>& args, uint64_t budget) {
  return board_->call(symbol(routine), args, caller_sp_, budget);
}

RecordedRuns LoaderAtLinkAddress::record_runs(std::string_view routine,
                                              const std::vector<uint32_t>& args, size_t max_runs) {
  const uint32_t emit = symbol("console_emit");
  // A run resumed after a stop is no longer the board's call, so the return is a stop too.
  const uint32_t return_address = board_->config().call_return_address;
  board_->clear_stops();
  board_->add_stop(return_address, 1);
  uint32_t arrival = 1;
  board_->add_stop(emit, arrival);
  board::Stop stop = call(routine, args).stop;
  RecordedRuns recorded;
  while (stop.reason == board::StopReason::stop_address && stop.pc == emit &&
         recorded.runs.size() < max_runs) {
    EmitCall run{board_->gpr(board::reg::a0), board_->gpr(board::reg::a1),
                 static_cast<int32_t>(board_->gpr(board::reg::a2)), {}};
    if (run.length > 0 && run.length <= 4096)
      run.bytes = read_string(run.address, static_cast<uint32_t>(run.length));
    recorded.runs.push_back(std::move(run));
    board_->add_stop(emit, ++arrival);
    board_->set_pc(board_->gpr(board::reg::ra));
    stop = board_->run(kCallBudget);
  }
  if (stop.reason == board::StopReason::stop_address && stop.pc == return_address)
    stop.reason = board::StopReason::returned;
  board_->clear_stops();
  recorded.stop = stop;
  return recorded;
}

board::CallResult LoaderAtLinkAddress::read_header(uint64_t budget) {
  return call("payload_read_header", {}, budget);
}

board::CallResult LoaderAtLinkAddress::decode(uint64_t budget) {
  return call("payload_decode", {}, budget);
}

std::vector<uint8_t> LoaderAtLinkAddress::read(uint32_t address, uint32_t size) const {
  auto bytes = board_->read(address, size);
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes ? *bytes : std::vector<uint8_t>(size);
}

uint32_t LoaderAtLinkAddress::read_word(uint32_t address) const {
  auto word = board_->read_word(address);
  EXPECT_TRUE(word) << word.error();
  return word ? *word : 0;
}

uint8_t LoaderAtLinkAddress::read_byte(uint32_t address) const { return read(address, 1)[0]; }

std::string LoaderAtLinkAddress::read_string(uint32_t address, uint32_t size) const {
  const std::vector<uint8_t> bytes = read(address, size);
  return std::string(bytes.begin(), bytes.end());
}

std::string LoaderAtLinkAddress::read_text(uint32_t address) const {
  std::string text;
  for (uint32_t a = address; text.size() < 256; ++a) {
    const uint8_t c = read_byte(a);
    if (c == 0) break;
    text.push_back(static_cast<char>(c));
  }
  return text;
}

void LoaderAtLinkAddress::write(uint32_t address, const std::vector<uint8_t>& bytes) {
  auto written = board_->write(address, bytes);
  EXPECT_TRUE(written) << written.error();
}

void LoaderAtLinkAddress::write_bytes(uint32_t address, std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  auto written = board_->write(address, std::span(data, bytes.size()));
  EXPECT_TRUE(written) << written.error();
}

void LoaderAtLinkAddress::write_words(uint32_t address, const std::vector<uint32_t>& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    auto written = board_->write_word(address + 4 * static_cast<uint32_t>(i), words[i]);
    EXPECT_TRUE(written) << written.error();
  }
}

void LoaderAtLinkAddress::fill(uint32_t address, uint32_t size, uint8_t value) {
  auto filled = board_->fill(address, size, value);
  EXPECT_TRUE(filled) << filled.error();
}

}  // namespace marlune::test
