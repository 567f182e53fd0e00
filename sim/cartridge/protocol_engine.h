// SPDX-License-Identifier: GPL-2.0-or-later
// The cartridge's side of the command protocol, one nibble exchange at a
// time: the PC's nibble in, the reply nibble out. A reply depends only on
// this nibble and earlier ones; within a byte the high reply nibble is fixed
// before the low nibble of the PC's byte is seen.
//
// At a command boundary the engine takes nibble 3 as a one-shot wake-up
// probe, and any other nibble as the first half of a prefix byte 'G'. After
// 'G' it expects 'T' but also accepts a new 'G' or wake-up there. After
// 'G' 'T' comes the command byte and its frame. What each phase answers and
// does is in protocol_phases.h; the engine pairs nibbles into bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "cartridge_config.h"
#include "cartridge_state.h"
#include "command_log.h"
#include "memory_map.h"
#include "protocol_phases.h"

// Eight bytes, in this order, so that it comes back in one register: a
// reply spread over two would be kept in memory, which costs each exchange a
// fake stack frame under AddressSanitizer.
struct engine_reply {
  uint8_t nibble = 0;
  // The exchange was the second half of a byte.
  bool completes_byte = false;
  // Status reads the reply takes beyond the handshake's own timing (the
  // copying or flashing before the final byte of 'B' and 'U').
  uint32_t extra_reads = 0;
};

class protocol_engine {
public:
  protocol_engine(cartridge_state &state, const cartridge_config &config, command_log &log)
      : context_{state, config, log, {}, {}, {}, {}, 0, {}, 0}, phases_(context_) {}

  // Back to a command boundary with every fault counter at zero.
  void reset();

  engine_reply exchange(uint8_t nibble);

  // Called each time 'U' has programmed the ROM.
  void set_rom_programmed(std::function<void()> callback) {
    context_.rom_programmed = std::move(callback);
  }

  // Called when 'X' has started a program (with its address), and when a
  // command has written memory (a block write, 'B', 'U'; address and length).
  void set_executed(std::function<void(uint32_t)> callback) {
    context_.executed = std::move(callback);
  }
  void set_memory_written(std::function<void(uint32_t, uint32_t)> callback) {
    context_.memory_written = std::move(callback);
  }

  // No command is under way: the next nibble starts one.
  bool at_command_boundary() const { return phase_ == protocol_phase::boundary && !have_high_; }

  // Block frames begun since the connection.
  uint32_t blocks() const { return context_.blocks; }

  // What block writes and 'B' have changed in RAM and the scratchpad since
  // the last call.
  memory_changes take_memory_changes() { return std::exchange(context_.changes, {}); }

private:
  protocol_context context_;
  protocol_phases phases_;
  protocol_phase phase_ = protocol_phase::boundary;
  // The high half of the PC's byte, once it has come, and the reply planned
  // from it.
  bool have_high_ = false;
  uint8_t high_ = 0;
  uint8_t planned_ = 0;
};
