// SPDX-License-Identifier: GPL-2.0-or-later
// A GDB remote session with the PSX's memory behind it: what each packet
// asks and the reply it gets, on a target that reads and writes memory and
// starts a program at an address, and nothing more. The cartridge cannot
// stop, step or show the CPU's registers, so every register is unavailable
// but pc, which is where this session last started the program (else the
// entry point GDB was given, else 0): where the program was started, not
// where it is. Breakpoints, watchpoints and steps are refused, so that GDB
// never writes break instructions into memory instead.
//
// gdb_connection puts the session behind the byte protocol: acknowledgements
// (until QStartNoAckMode), the interrupt byte and the frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gdb_packets.h"

// pc in GDB's numbering of the 32-bit MIPS registers (r0 to r31, sr, lo,
// hi, bad, cause, pc), and the count in a 'g' reply.
inline constexpr unsigned GDB_MIPS_PC = 37;
inline constexpr unsigned GDB_MIPS_REGISTERS = 38;

// The memory and the program behind a session. Each says why it failed on
// stderr itself (never to GDB, which shows a pipe command's stderr).
class gdb_target {
public:
  virtual ~gdb_target() = default;
  // size bytes at address; false when the cartridge could not answer.
  virtual bool read(uint32_t address, uint8_t *data, size_t size) = 0;
  // false when the write was refused or failed; force lets through what
  // put refuses (the running reflash tool, RAM mirrors, the kernel's RAM).
  virtual bool write(uint32_t address, const uint8_t *data, size_t size, bool force) = 0;
  // Starts the program at address; false when refused or failed.
  virtual bool start(uint32_t address) = 0;
  // monitor status and monitor rom backup FILE: the text for GDB, and
  // whether the job succeeded.
  virtual bool status(std::string &text) = 0;
  virtual bool rom_backup(const std::string &path, std::string &text) = 0;
};

class gdb_session {
public:
  gdb_session(gdb_target &target, uint32_t pc) : target_(target), pc_(pc) {}

  // The packets that answer a payload, in order: 'O' packets of a monitor
  // command, then the reply ("" is the empty reply: not supported). None
  // after 'k'.
  std::vector<std::string> answer(const std::string &payload);
  // The reply to an interrupt (0x03): the program is not stopped, but GDB
  // waits for a stop reply.
  std::string interrupt() const { return "S02"; }

  bool ended() const { return ended_; }
  // Set by the reply to QStartNoAckMode: from the next packet on, no '+'.
  bool no_ack_asked() const { return no_ack_; }
  uint32_t pc() const { return pc_; }
  bool forced() const { return force_; }

private:
  std::string read_memory(const std::string &args);
  std::string write_memory(const std::string &args, bool binary);
  std::string continue_at(const std::string &args);
  std::string registers() const;
  std::string register_value(const std::string &args) const;
  std::string set_register(const std::string &args);
  std::string set_registers(const std::string &args);
  std::vector<std::string> monitor(const std::string &hex);
  std::string stop_reply() const;

  gdb_target &target_;
  uint32_t pc_;
  bool force_ = false;
  bool ended_ = false;
  bool no_ack_ = false;
};

// The session behind the byte protocol: the client's bytes in, the bytes
// to send back out.
class gdb_connection {
public:
  gdb_connection(gdb_target &target, uint32_t pc) : session_(target, pc) {}

  // Takes what the client sent; returns what to send it.
  std::string receive(const uint8_t *data, size_t size);
  bool ended() const { return session_.ended(); }
  const gdb_session &session() const { return session_; }

private:
  void reply(const std::string &payload, std::string &out);

  gdb_decoder decoder_;
  gdb_session session_;
  bool acks_ = true;
  std::string last_;  // the last frame sent, for a '-'
};

// An address as GDB sends it: up to 8 hex digits, or 16 holding a 32-bit
// address sign-extended (as GDB does for MIPS's kseg0 and kseg1).
bool gdb_address(const std::string &text, uint32_t &address);
