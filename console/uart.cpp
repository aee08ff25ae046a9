// The UART's transmitter: the only code that touches the UART. Two registers of a 16550, each a
// 32-bit word, reached uncached; nothing is programmed, the previous stage set the line up.
#include <cstdint>

#include "console/console.h"
#include "start/link_map.h"
#include "start/mips_cpu.h"

namespace {

constexpr uint32_t kTransmitHoldingOffset = 0x00;  // THR: stored to, never read
constexpr uint32_t kLineStatusOffset = 0x14;       // LSR: read, never written
constexpr uint32_t kTransmitterEmpty = 0x40;       // LSR bit 6: holding and shift registers empty

static_assert(UART_BASE >= KSEG1_BASE && UART_BASE < KSEG1_BASE + (KSEG1_BASE - KSEG0_BASE),
              "the UART is reached through KSEG1, so that every access reaches the device");

// The one place a UART address is formed: a register of the block at UART_BASE in KSEG1.
volatile uint32_t& uart_register(uint32_t offset) {
  return *reinterpret_cast<volatile uint32_t*>(UART_BASE + offset);
}

uint32_t read_line_status() { return uart_register(kLineStatusOffset); }

void write_transmit_holding(uint32_t word) { uart_register(kTransmitHoldingOffset) = word; }

// Bit 6 alone ends the wait: bit 5 (holding register empty) says nothing of the shift register.
void wait_transmitter_empty() {
  while ((read_line_status() & kTransmitterEmpty) == 0) {
  }
}

}  // namespace

// Expects: the UART set up by the previous stage. Stores the whole word in THR (the UART takes
// its low 8 bits) between two unbounded waits for an empty transmitter, so the character has
// left the UART on return. Touches no memory and no UART register but THR and LSR; no stack.
extern "C" void uart_put_char(uint32_t character) {
  wait_transmitter_empty();
  write_transmit_holding(character);
  wait_transmitter_empty();
}
