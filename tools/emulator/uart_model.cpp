/*
 * Models the transmitter as two countdowns that a store to THR refills and reads of LSR run down,
 * so time depends on the program's polling alone. Each access is also logged with the origin its
 * caller supplies.
 */
#include "emulator/uart_model.hpp"

namespace marlune::board {

// With both reset counts at zero the transmitter starts out empty, without a read of LSR first.
UartModel::UartModel(const UartTiming& timing)
    : timing_(timing),
      holding_busy_(timing.reset_holding_busy_reads),
      shifter_busy_(timing.reset_shifter_busy_reads),
      empty_(holding_busy_ == 0 && shifter_busy_ == 0) {}

std::uint32_t UartModel::read(std::uint32_t offset, unsigned size, const UartAccessOrigin& origin) {
  std::uint32_t value = 0;
  if (offset == kUartLsrOffset) {
    // Each read of LSR lets the transmitter move on by one step.
    if (holding_busy_ > 0) {
      // With the default timing, the reads after a store give 0x00, 0x00, 0x20, 0x20, then 0x60.
      // Other offsets read as 0 and move nothing.
      --holding_busy_;
    } else if (shifter_busy_ > 0) {
      --shifter_busy_;
      value = kLsrHoldingRegisterEmpty;
    } else {
      empty_ = true;
      value = kLsrHoldingRegisterEmpty | kLsrTransmitterEmpty;
    }
  }
  accesses_.push_back(UartAccess{origin.sequence, origin.instruction_count, origin.pc,
                                 origin.virtual_address, offset, false, size, value, false});
  return value;
}

void UartModel::write(std::uint32_t offset, unsigned size, std::uint32_t value,
                      const UartAccessOrigin& origin) {
  bool busy = false;
  if (offset == kUartThrOffset) {
    // Taken before the store marks the transmitter as busy, or every store would be flagged.
    busy = !empty_;
    if (busy) ++stores_while_busy_;
    holding_busy_ = timing_.holding_busy_reads;
    shifter_busy_ = timing_.shifter_busy_reads;
    empty_ = false;
    const char byte = static_cast<char>(value & 0xFF);
    wire_.push_back(byte);
    if (listener_) listener_(byte);
  }
  accesses_.push_back(UartAccess{origin.sequence, origin.instruction_count, origin.pc,
                                 origin.virtual_address, offset, true, size, value, busy});
}

void UartModel::clear_records() {
  accesses_.clear();
  wire_.clear();
  stores_while_busy_ = 0;
}

}  // namespace marlune::board
