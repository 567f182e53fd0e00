// SPDX-License-Identifier: GPL-2.0-or-later
// The phases of the cartridge's command protocol, one handler each. For
// every byte of the PC a handler says what the cartridge answers (planned
// from the byte's high nibble, which is all the cartridge has seen when its
// high reply nibble goes out; then final once the whole byte is known) and
// what the cartridge does with the byte, which includes naming the phase
// that comes next. protocol_engine drives them nibble by nibble.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "cartridge_config.h"
#include "cartridge_state.h"
#include "command_log.h"
#include "memory_map.h"
#include "wakeup_fallback_detector.h"

enum class protocol_phase {
  boundary,       // a wake-up probe, the fallback byte or 'G'
  fallback_tail,  // after 'v': the nibble 3 that completes the fallback
  expect_t,       // after 'G'
  command,        // after 'G' 'T'
  mode_byte,      // after 'e'
  version,        // after 'f'
  rom_final,      // after an accepted 'B' or 'U'
  block_header,   // 0x01, 0x02, 'X': address (and zero word and length)
  block_data,
  block_trailer,
  block_checksum,
};
constexpr std::size_t PROTOCOL_PHASES = 11;

// What every phase works on.
struct protocol_context {
  cartridge_state &state;
  const cartridge_config &config;
  command_log &log;
  memory_changes changes;
  std::function<void()> rom_programmed;
  // 'X' has started the program at this address; a command has written
  // memory (length bytes from address, as the command named them).
  std::function<void(uint32_t)> executed;
  std::function<void(uint32_t, uint32_t)> memory_written;
  // Wake-up: refused probes of this connection (for the wake fault's count)
  // and the PC's way from probes to the fallback byte.
  uint32_t probes_refused = 0;
  wakeup_fallback_detector fallback;
  // Block frames of this connection, numbered for the checksum faults.
  uint32_t blocks = 0;
  // 'B' has copied the ROM and the spoil-staging fault has yet to act.
  bool staging_to_spoil = false;
};

class phase_handler {
public:
  explicit phase_handler(protocol_context &context) : c_(context) {}
  virtual ~phase_handler() = default;
  phase_handler(const phase_handler &) = delete;
  phase_handler &operator=(const phase_handler &) = delete;

  // A nibble that is a whole exchange here (a wake-up probe, the nibble
  // after 'v'): its reply nibble, and next set. NOT_LONE when the nibble is
  // the high half of a byte. (A plain value: a returned optional would cost
  // each exchange a fake stack frame under AddressSanitizer.)
  static constexpr int NOT_LONE = -1;
  virtual int lone_nibble(uint8_t, protocol_phase &) { return NOT_LONE; }
  // The reply byte as far as the PC's high nibble tells.
  virtual uint8_t plan(uint8_t) { return 0; }
  // The reply byte once the PC's whole byte is known; its high nibble is
  // the planned one's, which has gone out already.
  virtual uint8_t finish(uint8_t, uint8_t planned) { return planned; }
  // Status reads the reply takes beyond the handshake's own timing.
  virtual uint32_t extra_reads() const { return 0; }
  // Does what the byte asks; next is the current phase on entry.
  virtual void take(uint8_t byte, protocol_phase &next) = 0;

protected:
  protocol_context &c_;
};

// All the handlers of one engine, indexed by phase.
class protocol_phases {
public:
  explicit protocol_phases(protocol_context &context);
  ~protocol_phases();
  phase_handler &operator[](protocol_phase phase) {
    return *handlers_[static_cast<std::size_t>(phase)];
  }

private:
  struct parts;
  std::unique_ptr<parts> parts_;
  phase_handler *handlers_[PROTOCOL_PHASES] = {};
};
