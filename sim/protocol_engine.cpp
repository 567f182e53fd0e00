/*
 * Answers the PC one nibble at a time and carries out the commands those nibbles spell. For the
 * first half of a byte, exchange() either handles a lone wake-up nibble or has plan_reply() guess
 * the whole reply and sends its high half. For the second half, finish_reply() settles the low
 * half and advance() then moves phase_ on, through start_command() and finish_block() where a
 * command begins or a block ends. Faults from the configuration alter replies and outcomes along
 * the way. Commands act directly on the shared cartridge state, and memory they change is noted in
 * changes_ until it is taken.
 */
#include "protocol_engine.h"

#include <algorithm>

#include "memory_map.h"

namespace {

// Each of these replies is its byte plus 0x20. G and T already differ in the high nibble, so the
// right reply can be started before the low nibble arrives.
constexpr uint8_t BYTE_G = 0x47, REPLY_G = 0x67;
constexpr uint8_t BYTE_T = 0x54, REPLY_T = 0x74;
constexpr uint8_t FALLBACK_BYTE = 0x33, REPLY_V = 0x76;
// The same nibble 3 is a complete probe and also either half of the fallback byte 0x33.
constexpr uint8_t WAKE_NIBBLE = 3, WAKE_REPLY = 7;

constexpr uint8_t CMD_READ = 0x01, CMD_WRITE = 0x02;
constexpr uint8_t CMD_ROM_TO_RAM = 0x42, CMD_FLASH = 0x55, CMD_EXEC = 0x58;
constexpr uint8_t CMD_MODE = 0x65, CMD_VERSION = 0x66;

constexpr uint32_t BLOCK_HEADER_SIZE = 8, BLOCK_TRAILER_SIZE = 8, EXEC_HEADER_SIZE = 4;

// Each byte is widened before the shift, because a first byte of 0x80 or more would overflow an
// int. 80 01 00 00 gives 0x80010000.
uint32_t big_endian32(const uint8_t *b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

} // namespace

// Memory changes not yet taken survive a reset, and so does the cartridge state. The frame fields
// need no clearing, as start_command() and the header bytes set them again.
void protocol_engine::reset() {
  phase_ = phase::boundary;
  have_high_ = false;
  fallback_byte_ = false;
  probes_refused_ = 0;
  refused_in_row_ = 0;
  fallback_attempts_ = 0;
  blocks_ = 0;
}

// The PC gives up on the one-shot probe after three refusals and sends the
// fallback byte '3' instead (up to two attempts); that is how a nibble 3 at a
// boundary is told from a probe.
bool protocol_engine::in_fallback_window() const { return refused_in_row_ >= 3; }

engine_reply protocol_engine::probe() {
  const cartridge_faults &f = config_.faults;
  phase_ = phase::boundary;
  // A count of 0 refuses every probe. With a count of 2 the first two are refused and the third
  // gets 7; probes_refused_ is cleared only by reset(), so the fault does not come back.
  if (f.wake_nibble && (f.wake_count == 0 || probes_refused_ < f.wake_count)) {
    ++probes_refused_;
    ++refused_in_row_;
    log_.add("wake refused");
    return {*f.wake_nibble, 0, false};
  }
  refused_in_row_ = 0;
  fallback_attempts_ = 0;
  log_.add("wake");
  return {WAKE_REPLY, 0, false};
}

engine_reply protocol_engine::exchange(uint8_t nibble) {
  nibble &= 0x0F;
  if (!have_high_) {
    // This step is a single nibble, not half of a byte, and the phase ends whether or not it is
    // the expected 3.
    if (phase_ == phase::fallback_tail) {
      phase_ = phase::boundary;
      refused_in_row_ = 0;
      fallback_attempts_ = 0;
      if (nibble != WAKE_NIBBLE)
        return {0, 0, false};
      log_.add("wake fallback");
      return {WAKE_REPLY, 0, false};
    }
    const bool prefix_expected = phase_ == phase::boundary || phase_ == phase::expect_t;
    // After three refusals in a row, a 3 at the boundary starts a byte instead of being a probe.
    // After a G it still counts as a probe.
    fallback_byte_ = phase_ == phase::boundary && nibble == WAKE_NIBBLE && in_fallback_window();
    if (prefix_expected && nibble == WAKE_NIBBLE && !fallback_byte_)
      return probe();
    if (phase_ == phase::boundary && !fallback_byte_) {
      // A prefix byte ends any run of refused probes.
      refused_in_row_ = 0;
      fallback_attempts_ = 0;
    }
    // The wait belongs to the first nibble of the final byte, so the second one is answered
    // without delay.
    const uint32_t extra = phase_ == phase::rom_final ? config_.rom_time : 0;
    high_ = nibble;
    have_high_ = true;
    planned_ = plan_reply(nibble);
    return {static_cast<uint8_t>(planned_ >> 4), extra, false};
  }
  have_high_ = false;
  const uint8_t byte = static_cast<uint8_t>((high_ << 4) | nibble);
  // The reply must be settled first, since advance() changes the phase, index and sum it depends
  // on.
  const uint8_t reply = finish_reply(byte);
  advance(byte);
  return {static_cast<uint8_t>(reply & 0x0F), 0, true};
}

// The whole reply byte as far as it can be known from the PC's high nibble;
// only its high nibble goes out now.
uint8_t protocol_engine::plan_reply(uint8_t high) {
  const cartridge_faults &f = config_.faults;
  switch (phase_) {
  case phase::boundary:
    if (fallback_byte_) {
      if (f.fallback == 'g')
        return REPLY_G;
      if (f.fallback == 'v')
        return REPLY_V;
      // Multiplying by 0x11 repeats the nibble in both halves: 5 becomes 0x55. Without a wake
      // fault it gives 0.
      return static_cast<uint8_t>(f.wake_nibble.value_or(0) * 0x11);
    }
    return REPLY_G;
  case phase::expect_t:
    return high == (BYTE_G >> 4) ? REPLY_G : REPLY_T;
  case phase::command:
    // Of the commands, only 'B' starts with 4 and only 'U' and 'X' with 5.
    if (high == (CMD_ROM_TO_RAM >> 4))
      return f.refuse_rom_to_ram.value_or(0);
    if (high == (CMD_FLASH >> 4))
      return f.refuse_flash.value_or(0);
    return 0;
  case phase::mode_byte:
    return state_.mode;
  case phase::version:
    return record_[index_];
  case phase::rom_final:
    return final_byte_;
  case phase::block_data:
    // The whole memory byte is read now and kept in planned_, so both halves and the checksum use
    // the same value.
    return command_ == CMD_READ ? bus_read(state_, address_ + index_) : 0;
  case phase::block_checksum:
    // Flipping all bits makes both nibbles wrong: 0x5A goes out as 0xA5.
    return checksum_bad_ ? static_cast<uint8_t>(sum_ ^ 0xFF) : sum_;
  case phase::fallback_tail:
  case phase::block_header:
  case phase::block_trailer:
    break;
  }
  return 0;
}

// The reply byte once the PC's whole byte is known; its high nibble is the
// one already sent.
uint8_t protocol_engine::finish_reply(uint8_t byte) {
  const cartridge_faults &f = config_.faults;
  // A byte that turns out not to match keeps the high nibble already sent, with 0 below it. At a
  // boundary 0x41 is answered 0x60.
  const uint8_t high_sent = planned_ & 0xF0;
  switch (phase_) {
  case phase::boundary:
    if (fallback_byte_)
      return byte == FALLBACK_BYTE ? planned_ : high_sent;
    return byte == BYTE_G ? REPLY_G : high_sent;
  case phase::expect_t:
    if (byte == BYTE_G)
      return REPLY_G;
    return byte == BYTE_T ? REPLY_T : high_sent;
  case phase::command:
    if (byte == CMD_ROM_TO_RAM)
      return f.refuse_rom_to_ram.value_or(0);
    if (byte == CMD_FLASH)
      return f.refuse_flash.value_or(0);
    return planned_;
  default:
    return planned_;
  }
}

void protocol_engine::advance(uint8_t byte) {
  switch (phase_) {
  case phase::boundary:
    if (!fallback_byte_) {
      if (byte == BYTE_G)
        phase_ = phase::expect_t;
      return;
    }
    fallback_byte_ = false;
    if (byte == FALLBACK_BYTE && config_.faults.fallback == 'g') {
      log_.add("wake fallback");
    } else if (byte == FALLBACK_BYTE && config_.faults.fallback == 'v') {
      phase_ = phase::fallback_tail;
      return;
    } else if (byte == FALLBACK_BYTE) {
      log_.add("wake fallback refused");
      // After the first refusal the run of refused probes stays, so the next 3 is again read as a
      // fallback. The second refusal closes that window.
      if (++fallback_attempts_ < 2)
        return;
    }
    refused_in_row_ = 0;
    fallback_attempts_ = 0;
    return;
  case phase::expect_t:
    // A repeated G stays in this phase, so G G T still reaches the command.
    if (byte == BYTE_T)
      phase_ = phase::command;
    else if (byte != BYTE_G)
      phase_ = phase::boundary;
    return;
  case phase::command:
    start_command(byte);
    return;
  case phase::mode_byte:
    log_.add("mode %02x", state_.mode);
    phase_ = phase::boundary;
    return;
  case phase::version:
    if (++index_ == record_.size()) {
      log_.add("version");
      phase_ = phase::boundary;
    }
    return;
  case phase::rom_final:
    phase_ = phase::boundary;
    return;
  case phase::block_header:
    header_[index_++] = byte;
    // Exec shares the header phase with block transfers but is complete after the four address
    // bytes.
    if (command_ == CMD_EXEC && index_ == EXEC_HEADER_SIZE) {
      state_.exec_address = big_endian32(header_);
      state_.executed = true;
      state_.mode = config_.after_exec_mode;
      log_.add("exec %08x", state_.exec_address);
      phase_ = phase::boundary;
    } else if (index_ == BLOCK_HEADER_SIZE) {
      address_ = big_endian32(header_);
      // The length is the last two header bytes, so 02 00 means 512 and the maximum is 65535.
      // Bytes 4 and 5 are not looked at.
      length_ = (uint32_t{header_[6]} << 8) | header_[7];
      index_ = 0;
      // An empty block must skip the data phase, which handles a byte before it tests the length.
      phase_ = length_ ? phase::block_data : phase::block_trailer;
    }
    return;
  case phase::block_data: {
    const uint32_t address = address_ + index_;
    if (command_ == CMD_WRITE) {
      bus_write(state_, address, byte, &changes_);
      sum_ = static_cast<uint8_t>(sum_ + byte);
      // The mask strips the address down to an offset within RAM, as 0x80010000 becomes 0x10000
      // with 2 MiB. A hit is only remembered here; finish_block() acts on it.
      const auto off = ram_offset(address);
      if (state_.mode == SIM_MODE_REFLASH && off &&
          *off - (REFLASH_TOOL_ADDR & (PSX_RAM_SIZE - 1)) < REFLASH_TOOL_SIZE)
        overwrites_tool_ = true;
    } else {
      // For a read the sum covers the bytes sent, not those the PC sends meanwhile.
      sum_ = static_cast<uint8_t>(sum_ + planned_);
    }
    if (++index_ == length_) {
      index_ = 0;
      phase_ = phase::block_trailer;
    }
    return;
  }
  case phase::block_trailer:
    if (++index_ == BLOCK_TRAILER_SIZE)
      phase_ = phase::block_checksum;
    return;
  case phase::block_checksum:
    finish_block();
    phase_ = phase::boundary;
    return;
  case phase::fallback_tail:
    return;
  }
}

void protocol_engine::start_command(uint8_t cmd) {
  const cartridge_faults &f = config_.faults;
  command_ = cmd;
  index_ = 0;
  // Refused and unknown commands simply leave this default in place and have no frame to follow.
  phase_ = phase::boundary;
  switch (cmd) {
  case CMD_MODE:
    phase_ = phase::mode_byte;
    return;
  case CMD_VERSION:
    record_ = version_record_bytes(state_);
    phase_ = phase::version;
    return;
  case CMD_ROM_TO_RAM:
    // A configured refusal of 0 counts as none, because 0 is also the accepting reply.
    if (f.refuse_rom_to_ram.value_or(0) != 0) {
      log_.add("rom to ram refused %02x", *f.refuse_rom_to_ram);
      return;
    }
    std::copy(state_.rom.begin(), state_.rom.end(),
              state_.ram.begin() + (CART_STAGING_ADDR & (PSX_RAM_SIZE - 1)));
    // This copy bypasses bus_write(), so its span has to be recorded by hand or it would not be
    // saved.
    changes_.ram.add(CART_STAGING_ADDR & (PSX_RAM_SIZE - 1),
                     (CART_STAGING_ADDR & (PSX_RAM_SIZE - 1)) + CART_ROM_SIZE);
    // A copy fault changes only the status reported; the ROM has been copied to RAM by then.
    final_byte_ = f.copy_status.value_or(0);
    if (final_byte_ == 0)
      log_.add("rom to ram ok");
    else
      log_.add("rom to ram status %02x", final_byte_);
    phase_ = phase::rom_final;
    return;
  case CMD_FLASH: {
    if (f.refuse_flash.value_or(0) != 0) {
      log_.add("flash refused %02x", *f.refuse_flash);
      return;
    }
    final_byte_ = f.flash_status.value_or(0);
    // Unlike the copy above, a flash fault leaves the ROM as it was and does not call the
    // listener.
    if (final_byte_ == 0) {
      const auto staging = state_.ram.begin() + (CART_STAGING_ADDR & (PSX_RAM_SIZE - 1));
      std::copy(staging, staging + CART_ROM_SIZE, state_.rom.begin());
      log_.add("flash ok");
      if (rom_programmed)
        rom_programmed();
    } else {
      log_.add("flash status %02x", final_byte_);
    }
    phase_ = phase::rom_final;
    return;
  }
  case CMD_READ:
  case CMD_WRITE:
    // Reads and writes share one running block number, starting at 0 after reset(), which selects
    // the blocks that get a bad checksum.
    checksum_bad_ = checksum_fault_for(f, blocks_++);
    sum_ = 0;
    overwrites_tool_ = false;
    phase_ = phase::block_header;
    return;
  case CMD_EXEC:
    phase_ = phase::block_header;
    return;
  default:
    log_.add("unknown command %02x", cmd);
    return;
  }
}

void protocol_engine::finish_block() {
  const char *verb = command_ == CMD_READ ? "read" : "write";
  const char *outcome = checksum_bad_ ? "bad checksum" : command_ == CMD_READ ? "ok" : "checksum ok";
  log_.add("%s %08x+%u %s", verb, address_, length_, outcome);
  // The halt waits until the checksum has been exchanged, so the PC still gets a full answer to
  // the block that overwrote the tool.
  if (overwrites_tool_) {
    state_.halted = true;
    log_.add("reflash tool destroyed");
  }
}
