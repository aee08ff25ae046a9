// The board's 16550 UART, transmit side only: what a program that writes characters sees.
// Time passes in reads of the line status register: after each store to the transmit holding
// register LSR reads 0x00 (holding register full) for a few reads, then 0x20 (holding register
// empty, the shift register still sending: "transmitter empty", bit 6, still clear) for a few
// more, then 0x60. The transmitter is empty from the read that first shows 0x60 on, so a store
// right after a read of 0x20 still finds it busy. At reset the transmitter is still sending the
// previous stage's last character. Every access is logged, and a store made while the
// transmitter was not empty is flagged: on a real line that character could be lost or garble
// the one before it.
#ifndef MARLUNE_BOARD_UART_MODEL_HPP
#define MARLUNE_BOARD_UART_MODEL_HPP

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace marlune::board {

inline constexpr std::uint32_t kUartPhysicalBase = 0x1E000C00;
// The emulator maps whole 4 KiB pages: the UART answers for all of its page.
inline constexpr std::uint32_t kUartPageSize = 0x1000;
inline constexpr std::uint32_t kUartPagePhysical = kUartPhysicalBase & ~(kUartPageSize - 1);
inline constexpr std::uint32_t kUartThrOffset = 0x00;
inline constexpr std::uint32_t kUartLsrOffset = 0x14;
inline constexpr std::uint32_t kLsrHoldingRegisterEmpty = 0x20;
inline constexpr std::uint32_t kLsrTransmitterEmpty = 0x40;

struct UartTiming {
  unsigned holding_busy_reads = 2;        // LSR reads of 0x00 after each THR store
  unsigned shifter_busy_reads = 2;        // then reads of 0x20
  unsigned reset_holding_busy_reads = 1;  // the same two counts at reset
  unsigned reset_shifter_busy_reads = 2;
};

// One access to the UART's page. `offset` is taken from the UART base (0x14 is LSR); accesses
// elsewhere in the page get the offset they have, wrapped below the base.
struct UartAccess {
  std::uint64_t sequence;           // from the board's one event counter
  std::uint64_t instruction_count;  // instructions executed before the accessing one
  std::uint32_t pc;                 // the accessing instruction
  std::uint32_t virtual_address;    // as the instruction computed it (0 when not found)
  std::uint32_t offset;
  bool is_write;
  unsigned size;
  std::uint32_t value;    // stored, or returned by the read
  bool transmitter_busy;  // a THR store made while LSR bit 6 would have read 0
};

// Where an access came from: filled in by the board, which knows the running program.
struct UartAccessOrigin {
  std::uint64_t sequence;
  std::uint64_t instruction_count;
  std::uint32_t pc;
  std::uint32_t virtual_address;
};

class UartModel {
 public:
  explicit UartModel(const UartTiming& timing);

  // One access at `offset` from the UART base; a read returns the register's value.
  std::uint32_t read(std::uint32_t offset, unsigned size, const UartAccessOrigin& origin);
  void write(std::uint32_t offset, unsigned size, std::uint32_t value,
             const UartAccessOrigin& origin);

  bool transmitter_empty() const { return empty_; }

  const std::vector<UartAccess>& accesses() const { return accesses_; }
  const std::string& wire() const { return wire_; }  // the low byte of every THR store
  std::uint64_t stores_while_busy() const { return stores_while_busy_; }

  // Called with every byte as it goes on the wire.
  void set_wire_listener(std::function<void(char)> listener) { listener_ = std::move(listener); }

  // Forgets the log and the wire, keeps the transmitter's state.
  void clear_records();

 private:
  UartTiming timing_;
  unsigned holding_busy_;  // reads of 0x00 still to come
  unsigned shifter_busy_;  // then reads of 0x20
  bool empty_;             // a read has shown 0x60 since the last store
  std::vector<UartAccess> accesses_;
  std::string wire_;
  std::uint64_t stores_while_busy_ = 0;
  std::function<void(char)> listener_;
};

}  // namespace marlune::board

#endif
