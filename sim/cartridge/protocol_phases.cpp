// SPDX-License-Identifier: GPL-2.0-or-later
#include "protocol_phases.h"

#include <algorithm>

namespace {

// Implements the cartridge's behaviour in each protocol phase as a handler class, and builds the
// table through which the handlers are found. For each byte, lone_nibble may settle the exchange
// alone; otherwise plan fixes a reply from the high nibble, finish settles the low reply nibble,
// and take acts on the whole byte and picks the next phase. The block phases share one
// block_frame, which command_phase prepares and the header, data, trailer and checksum phases then
// work through in that order. Record phases must be loaded with send before they are entered.
constexpr uint8_t BYTE_G = 0x47, REPLY_G = 0x67;
constexpr uint8_t BYTE_T = 0x54, REPLY_T = 0x74;
constexpr uint8_t FALLBACK_BYTE = 0x33, REPLY_V = 0x76;
constexpr uint8_t WAKE_NIBBLE = 3, WAKE_REPLY = 7;

constexpr uint8_t CMD_READ = 0x01, CMD_WRITE = 0x02;
constexpr uint8_t CMD_ROM_TO_RAM = 0x42, CMD_FLASH = 0x55, CMD_EXEC = 0x58;
constexpr uint8_t CMD_MODE = 0x65, CMD_VERSION = 0x66;

constexpr uint32_t BLOCK_HEADER_SIZE = 8, BLOCK_TRAILER_SIZE = 8, EXEC_HEADER_SIZE = 4;

// The mask works because the RAM size is a power of two: 0x80040000 becomes 0x40000, and the
// 0x80000 bytes of ROM copied there end at 0xC0000, well inside RAM.
constexpr uint32_t STAGING_OFFSET = CART_STAGING_ADDR & (PSX_RAM_SIZE - 1);

uint32_t big_endian32(const uint8_t *b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// The high nibble that went out with a planned reply: all a reply can still
// be once the PC's byte turns out to be another than the one expected.
uint8_t high_sent(uint8_t planned) { return planned & 0xF0; }

// A wake-up probe where a prefix byte is expected: answered 7, or refused
// with the wake fault's nibble. Either way the cartridge waits for a prefix
// byte again.
uint8_t answer_probe(protocol_context &c, protocol_phase &next) {
  const cartridge_faults &f = c.config.faults;
  // Set for both outcomes, since a probe can also arrive after 'G'; that 'G' is then forgotten.
  next = protocol_phase::boundary;
  // With a wake_count of 2, the first two probes are refused and the third is answered 7.
  if (f.wake_nibble && (f.wake_count == 0 || c.probes_refused < f.wake_count)) {
    ++c.probes_refused;
    c.fallback.probe_refused();
    c.log.add("wake refused");
    return *f.wake_nibble;
  }
  c.fallback.start_over();
  c.log.add("wake");
  return WAKE_REPLY;
}

// At a command boundary: a probe, the fallback byte, or 'G'.
class boundary_phase : public phase_handler {
public:
  using phase_handler::phase_handler;

  int lone_nibble(uint8_t nibble, protocol_phase &next) override {
    fallback_byte_ = nibble == WAKE_NIBBLE && c_.fallback.fallback_expected();
    if (nibble == WAKE_NIBBLE && !fallback_byte_) return answer_probe(c_, next);
    if (!fallback_byte_) c_.fallback.start_over();  // a prefix byte ends any run of refused probes
    return NOT_LONE;
  }
  uint8_t plan(uint8_t) override {
    if (!fallback_byte_) return REPLY_G;
    const cartridge_faults &f = c_.config.faults;
    if (f.fallback == 'g') return REPLY_G;
    if (f.fallback == 'v') return REPLY_V;
    return static_cast<uint8_t>(f.wake_nibble.value_or(0) * 0x11);
  }
  uint8_t finish(uint8_t byte, uint8_t planned) override {
    if (fallback_byte_) return byte == FALLBACK_BYTE ? planned : high_sent(planned);
    return byte == BYTE_G ? REPLY_G : high_sent(planned);
  }
  void take(uint8_t byte, protocol_phase &next) override {
    if (!fallback_byte_) {
      if (byte == BYTE_G) next = protocol_phase::expect_t;
      return;
    }
    fallback_byte_ = false;
    const char fallback = c_.config.faults.fallback;
    if (byte == FALLBACK_BYTE && fallback == 'g') {
      c_.log.add("wake fallback");
    } else if (byte == FALLBACK_BYTE && fallback == 'v') {
      next = protocol_phase::fallback_tail;
      return;
    } else if (byte == FALLBACK_BYTE) {
      c_.log.add("wake fallback refused");
      if (c_.fallback.fallback_refused()) return;
    }
    c_.fallback.start_over();
  }

private:
  bool fallback_byte_ = false;  // this byte is the PC's fallback byte
};

// After 'v': the lone nibble 3 that completes the fallback.
class fallback_tail_phase : public phase_handler {
public:
  using phase_handler::phase_handler;

  int lone_nibble(uint8_t nibble, protocol_phase &next) override {
    next = protocol_phase::boundary;
    c_.fallback.start_over();
    if (nibble != WAKE_NIBBLE) return 0;
    c_.log.add("wake fallback");
    return WAKE_REPLY;
  }
  void take(uint8_t, protocol_phase &) override {}
};

// After 'G': 'T', or a new 'G' or probe.
class expect_t_phase : public phase_handler {
public:
  using phase_handler::phase_handler;

  int lone_nibble(uint8_t nibble, protocol_phase &next) override {
    if (nibble == WAKE_NIBBLE) return answer_probe(c_, next);
    return NOT_LONE;
  }
  uint8_t plan(uint8_t high) override { return high == (BYTE_G >> 4) ? REPLY_G : REPLY_T; }
  uint8_t finish(uint8_t byte, uint8_t planned) override {
    if (byte == BYTE_G) return REPLY_G;
    return byte == BYTE_T ? REPLY_T : high_sent(planned);
  }
  void take(uint8_t byte, protocol_phase &next) override {
    if (byte == BYTE_T)
      next = protocol_phase::command;
    else if (byte != BYTE_G)
      next = protocol_phase::boundary;
  }
};

// The bytes the cartridge sends on its own: the mode byte after 'e', the
// version record after 'f', the final status of 'B' and 'U'.
class record_phase : public phase_handler {
public:
  record_phase(protocol_context &context, const char *logged)
      : phase_handler(context), logged_(logged) {}

  // Starts sending record, its first byte extra_reads late; the line logged
  // once it has gone out (if any).
  void send(std::vector<uint8_t> record, uint32_t extra_reads = 0) {
    // The record needs at least one byte, because plan reads the first element without checking
    // the size.
    record_ = std::move(record);
    index_ = 0;
    extra_reads_ = extra_reads;
  }
  uint8_t plan(uint8_t) override { return record_[index_]; }
  // Only the first byte carries the delay; the rest of the record follows at normal pace.
  uint32_t extra_reads() const override { return index_ == 0 ? extra_reads_ : 0; }
  void take(uint8_t, protocol_phase &next) override {
    // The phase stays in place until the last byte has gone out, and each step moves plan on to
    // the next one.
    if (++index_ < record_.size()) return;
    if (logged_) c_.log.add("%s", logged_);
    next = protocol_phase::boundary;
  }

private:
  const char *logged_;
  uint32_t extra_reads_ = 0;
  std::vector<uint8_t> record_;
  uint32_t index_ = 0;
};

// The mode byte: logged with its value.
class mode_phase : public phase_handler {
public:
  using phase_handler::phase_handler;
  uint8_t plan(uint8_t) override { return c_.state.mode; }
  void take(uint8_t, protocol_phase &next) override {
    c_.log.add("mode %02x", c_.state.mode);
    next = protocol_phase::boundary;
  }
};

// A block frame (0x01 read, 0x02 write; 'X' has its header only) as the
// four block phases fill it in.
struct block_frame {
  uint8_t command = 0;
  // Bytes 0 to 3 hold the address and bytes 6 and 7 the length, both big-endian; bytes 4 and 5 are
  // stored but not used.
  uint8_t header[BLOCK_HEADER_SIZE] = {};
  uint32_t index = 0;
  uint32_t address = 0;
  uint32_t length = 0;
  // Sum of the data bytes modulo 256; header and trailer are not counted.
  uint8_t sum = 0;
  bool checksum_bad = false;
  bool overwrites_tool = false;
};

class block_header_phase : public phase_handler {
public:
  block_header_phase(protocol_context &context, block_frame &frame)
      : phase_handler(context), frame_(frame) {}
  void take(uint8_t byte, protocol_phase &next) override {
    frame_.header[frame_.index++] = byte;
    if (frame_.command == CMD_EXEC && frame_.index == EXEC_HEADER_SIZE) {
      c_.state.exec_address = big_endian32(frame_.header);
      c_.state.executed = true;
      c_.state.mode = c_.config.after_exec_mode;
      c_.log.add("exec %08x", c_.state.exec_address);
      next = protocol_phase::boundary;
      if (c_.executed) c_.executed(c_.state.exec_address);
    } else if (frame_.index == BLOCK_HEADER_SIZE) {
      frame_.address = big_endian32(frame_.header);
      frame_.length = (uint32_t{frame_.header[6]} << 8) | frame_.header[7];
      frame_.index = 0;
      next = frame_.length ? protocol_phase::block_data : protocol_phase::block_trailer;
    }
  }

private:
  block_frame &frame_;
};

class block_data_phase : public phase_handler {
public:
  block_data_phase(protocol_context &context, block_frame &frame)
      : phase_handler(context), frame_(frame) {}
  uint8_t plan(uint8_t) override {
    sent_ = frame_.command == CMD_READ ? bus_read(c_.state, frame_.address + frame_.index) : 0;
    return sent_;
  }
  void take(uint8_t byte, protocol_phase &next) override {
    const uint32_t address = frame_.address + frame_.index;
    if (frame_.command == CMD_WRITE) {
      bus_write(c_.state, address, byte, &c_.changes);
      frame_.sum = static_cast<uint8_t>(frame_.sum + byte);
      const int64_t off = ram_offset(address);
      if (c_.state.mode == SIM_MODE_REFLASH && off >= 0 &&
          static_cast<uint32_t>(off) - (REFLASH_TOOL_ADDR & (PSX_RAM_SIZE - 1)) < REFLASH_TOOL_SIZE)
        frame_.overwrites_tool = true;
    } else {
      frame_.sum = static_cast<uint8_t>(frame_.sum + sent_);
    }
    if (++frame_.index == frame_.length) {
      frame_.index = 0;
      next = protocol_phase::block_trailer;
    }
  }

private:
  block_frame &frame_;
  uint8_t sent_ = 0;  // the byte read out in answer to this one
};

class block_trailer_phase : public phase_handler {
public:
  block_trailer_phase(protocol_context &context, block_frame &frame)
      : phase_handler(context), frame_(frame) {}
  void take(uint8_t, protocol_phase &next) override {
    // The trailer's content is ignored and only counted. The index stays at 8 until the next
    // command byte clears it.
    if (++frame_.index == BLOCK_TRAILER_SIZE) next = protocol_phase::block_checksum;
  }

private:
  block_frame &frame_;
};

// The checksum byte ends the frame: the block's log line, and the reflash
// tool's end when the write overwrote it.
class block_checksum_phase : public phase_handler {
public:
  block_checksum_phase(protocol_context &context, block_frame &frame)
      : phase_handler(context), frame_(frame) {}
  uint8_t plan(uint8_t) override {
    return frame_.checksum_bad ? static_cast<uint8_t>(frame_.sum ^ 0xFF) : frame_.sum;
  }
  void take(uint8_t, protocol_phase &next) override {
    const bool read = frame_.command == CMD_READ;
    const char *outcome = frame_.checksum_bad ? "bad checksum" : read ? "ok" : "checksum ok";
    c_.log.add("%s %08x+%u %s", read ? "read" : "write", frame_.address, frame_.length, outcome);
    if (!read && frame_.length && c_.memory_written)
      c_.memory_written(frame_.address, frame_.length);
    if (frame_.overwrites_tool) {
      c_.state.halted = true;
      c_.log.add("reflash tool destroyed");
    }
    next = protocol_phase::boundary;
  }

private:
  block_frame &frame_;
};

// After 'G' 'T': the command byte. Of the commands, only 'B' starts with 4
// and only 'U' and 'X' with 5, so a refusal shows from the high nibble on.
class command_phase : public phase_handler {
public:
  command_phase(protocol_context &context, block_frame &frame, record_phase &version,
                record_phase &rom_final)
      : phase_handler(context), frame_(frame), version_(version), rom_final_(rom_final) {}

  uint8_t plan(uint8_t high) override {
    const cartridge_faults &f = c_.config.faults;
    if (high == (CMD_ROM_TO_RAM >> 4)) return f.refuse_rom_to_ram.value_or(0);
    if (high == (CMD_FLASH >> 4)) return f.refuse_flash.value_or(0);
    return 0;
  }
  uint8_t finish(uint8_t byte, uint8_t planned) override {
    const cartridge_faults &f = c_.config.faults;
    if (byte == CMD_ROM_TO_RAM) return f.refuse_rom_to_ram.value_or(0);
    if (byte == CMD_FLASH) return f.refuse_flash.value_or(0);
    return planned;
  }
  void take(uint8_t cmd, protocol_phase &next) override {
    frame_.command = cmd;
    frame_.index = 0;
    next = protocol_phase::boundary;
    switch (cmd) {
      case CMD_MODE:
        next = protocol_phase::mode_byte;
        return;
      case CMD_VERSION:
        version_.send(version_record_bytes(c_.state));
        next = protocol_phase::version;
        return;
      case CMD_ROM_TO_RAM:
        if (copy_rom_to_ram()) next = protocol_phase::rom_final;
        return;
      case CMD_FLASH:
        if (flash_rom()) next = protocol_phase::rom_final;
        return;
      case CMD_WRITE:
        if (c_.staging_to_spoil) spoil_staging();
        [[fallthrough]];
      case CMD_READ:
        frame_.checksum_bad = checksum_fault_for(c_.config.faults, c_.blocks++);
        frame_.sum = 0;
        frame_.overwrites_tool = false;
        next = protocol_phase::block_header;
        return;
      case CMD_EXEC:
        next = protocol_phase::block_header;
        return;
      default:
        c_.log.add("unknown command %02x", cmd);
        return;
    }
  }

private:
  // The spoil-staging fault, once after each 'B': before the first block
  // write, as that write may cover the bytes it changes.
  void spoil_staging() {
    c_.staging_to_spoil = false;
    spoil_staging_area(c_.config.faults, c_.state.ram.data() + STAGING_OFFSET, CART_ROM_SIZE);
    for (uint32_t offset : c_.config.faults.spoil_staging)
      if (offset < CART_ROM_SIZE)
        c_.changes.ram.add(STAGING_OFFSET + offset, STAGING_OFFSET + offset + 1);
    c_.log.add("staging spoiled");
  }

  // 'B': false when refused (the reply was the refusal).
  bool copy_rom_to_ram() {
    const cartridge_faults &f = c_.config.faults;
    if (f.refuse_rom_to_ram.value_or(0) != 0) {
      c_.log.add("rom to ram refused %02x", *f.refuse_rom_to_ram);
      return false;
    }
    std::copy(c_.state.rom.begin(), c_.state.rom.end(), c_.state.ram.begin() + STAGING_OFFSET);
    c_.changes.ram.add(STAGING_OFFSET, STAGING_OFFSET + CART_ROM_SIZE);
    if (c_.memory_written) c_.memory_written(CART_STAGING_ADDR, CART_ROM_SIZE);
    c_.staging_to_spoil = !f.spoil_staging.empty();
    const uint8_t status = f.copy_status.value_or(0);
    if (status == 0)
      c_.log.add("rom to ram ok");
    else
      c_.log.add("rom to ram status %02x", status);
    rom_final_.send({status}, c_.config.rom_time);
    return true;
  }

  // 'U': false when refused.
  bool flash_rom() {
    const cartridge_faults &f = c_.config.faults;
    if (f.refuse_flash.value_or(0) != 0) {
      c_.log.add("flash refused %02x", *f.refuse_flash);
      return false;
    }
    const uint8_t status = f.flash_status.value_or(0);
    if (status == 0) {
      const auto staging = c_.state.ram.begin() + STAGING_OFFSET;
      std::copy(staging, staging + CART_ROM_SIZE, c_.state.rom.begin());
      corrupt_programmed_rom(f, c_.state.rom.data(), CART_ROM_SIZE);
      if (c_.memory_written)
        c_.memory_written(0x1F000000, CART_ROM_SIZE);  // the ROM, as the CPU sees it
      // Saved before the line is logged, as every command's changes are.
      if (c_.rom_programmed) c_.rom_programmed();
      c_.log.add("flash ok");
    } else {
      c_.log.add("flash status %02x", status);
    }
    rom_final_.send({status}, c_.config.flash_time.value_or(c_.config.rom_time));
    return true;
  }

  block_frame &frame_;
  record_phase &version_;
  record_phase &rom_final_;
};

}  // namespace

// Owns the handlers and the one frame they share. Members are built in declaration order, so the
// frame and both record phases exist before the handlers that keep references to them.
struct protocol_phases::parts {
  explicit parts(protocol_context &c)
      : boundary(c),
        fallback_tail(c),
        expect_t(c),
        mode(c),
        version(c, "version"),
        rom_final(c, nullptr),
        command(c, frame, version, rom_final),
        header(c, frame),
        data(c, frame),
        trailer(c, frame),
        checksum(c, frame) {}
  block_frame frame;
  boundary_phase boundary;
  fallback_tail_phase fallback_tail;
  expect_t_phase expect_t;
  mode_phase mode;
  record_phase version;
  record_phase rom_final;
  command_phase command;
  block_header_phase header;
  block_data_phase data;
  block_trailer_phase trailer;
  block_checksum_phase checksum;
};

protocol_phases::protocol_phases(protocol_context &context)
    : parts_(std::make_unique<parts>(context)) {
  // The table is indexed by the enum's value, so a new phase needs its own set call before a
  // handler may switch to it.
  auto set = [this](protocol_phase phase, phase_handler &handler) {
    handlers_[static_cast<std::size_t>(phase)] = &handler;
  };
  set(protocol_phase::boundary, parts_->boundary);
  set(protocol_phase::fallback_tail, parts_->fallback_tail);
  set(protocol_phase::expect_t, parts_->expect_t);
  set(protocol_phase::command, parts_->command);
  set(protocol_phase::mode_byte, parts_->mode);
  set(protocol_phase::version, parts_->version);
  set(protocol_phase::rom_final, parts_->rom_final);
  set(protocol_phase::block_header, parts_->header);
  set(protocol_phase::block_data, parts_->data);
  set(protocol_phase::block_trailer, parts_->trailer);
  set(protocol_phase::block_checksum, parts_->checksum);
}

// Defined here because unique_ptr needs the complete parts type to delete it.
protocol_phases::~protocol_phases() = default;
