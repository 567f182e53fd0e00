// The cartridge's side of the command protocol, one nibble exchange at a
// time: the PC's nibble in, the reply nibble out. A reply depends only on
// this nibble and earlier ones; within a byte the high reply nibble is fixed
// before the low nibble of the PC's byte is seen.
//
// At a command boundary the engine takes nibble 3 as a one-shot wake-up
// probe, and any other nibble as the first half of a prefix byte 'G'. After
// 'G' it expects 'T' but also accepts a new 'G' or wake-up there. After
// 'G' 'T' comes the command byte and its frame.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "cartridge_config.h"
#include "cartridge_state.h"
#include "command_log.h"
#include "memory_map.h"

struct engine_reply {
  uint8_t nibble = 0;
  // Status reads the reply takes beyond the handshake's own timing (the
  // copying or flashing before the final byte of 'B' and 'U').
  uint32_t extra_reads = 0;
  // The exchange was the second half of a byte.
  bool completes_byte = false;
};

class protocol_engine {
public:
  protocol_engine(cartridge_state &state, const cartridge_config &config, command_log &log)
      : state_(state), config_(config), log_(log) {}

  // Back to a command boundary with every fault counter at zero.
  void reset();

  engine_reply exchange(uint8_t nibble);

  // Called each time 'U' has programmed the ROM.
  std::function<void()> rom_programmed;

  // What block writes and 'B' have changed in RAM and the scratchpad since
  // the last call.
  memory_changes take_memory_changes() { return std::exchange(changes_, {}); }

private:
  enum class phase {
    boundary,      // a wake-up probe, the fallback byte or 'G'
    fallback_tail, // after 'v': the nibble 3 that completes the fallback
    expect_t,      // after 'G'
    command,       // after 'G' 'T'
    mode_byte,     // after 'e'
    version,       // after 'f'
    rom_final,     // after an accepted 'B' or 'U'
    block_header,  // 0x01, 0x02, 'X': address (and zero word and length)
    block_data,
    block_trailer,
    block_checksum,
  };

  uint8_t plan_reply(uint8_t high);
  uint8_t finish_reply(uint8_t byte);
  void advance(uint8_t byte);
  engine_reply probe();
  bool in_fallback_window() const;
  void start_command(uint8_t cmd);
  void finish_block();

  cartridge_state &state_;
  const cartridge_config &config_;
  command_log &log_;

  phase phase_ = phase::boundary;
  bool have_high_ = false;
  uint8_t high_ = 0;
  uint8_t planned_ = 0;
  bool fallback_byte_ = false;

  // Wake-up fault counters.
  uint32_t probes_refused_ = 0;
  uint32_t refused_in_row_ = 0;
  uint32_t fallback_attempts_ = 0;

  // The command in progress and its frame.
  uint8_t command_ = 0;
  std::vector<uint8_t> record_;
  uint32_t index_ = 0;
  uint8_t header_[8] = {};
  uint32_t address_ = 0;
  uint32_t length_ = 0;
  uint8_t sum_ = 0;
  uint8_t final_byte_ = 0;
  bool checksum_bad_ = false;
  bool overwrites_tool_ = false;
  uint32_t blocks_ = 0;
  memory_changes changes_;
};
