// SPDX-License-Identifier: GPL-2.0-or-later
// The PSX's CPU, run by Unicorn (MIPS32, little-endian) on the cartridge's
// memory (psx_bus.h): RAM and the ROM are Unicorn's own mappings of the
// state's bytes, the scratchpad and the I/O ports answer through callbacks.
// There is no BIOS, no interrupt, no GPU, SPU, CD or timer: a program that
// calls the BIOS or takes an exception stops, and says why (cpu_stop).
//
// run() executes whole basic blocks: a slice never ends between a branch
// and its delay slot, so the next run() resumes exactly where this one left
// off. One thread at a time; the cartridge's state must not change under a
// running slice, and its RAM, ROM and scratchpad keep their storage (the
// vectors are never reallocated) while the CPU exists.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cartridge_state.h"

// Why the program stopped. word is one of: ended (it loops on a branch to
// itself, as cartlink_exit and the end of a bare-metal program do),
// returned (from its entry point), bios-call, break, syscall,
// address-error, reserved-instruction, overflow, trap,
// coprocessor-unusable, exception, unmapped-fetch, unmapped-read,
// unmapped-write, unmapped-access (kseg2), rom-write.
struct cpu_stop {
  std::string word;
  uint32_t pc = 0;
  // pc is the faulting instruction's (true) or only the start of the basic
  // block it is in (false: Unicorn keeps no exact PC within a block).
  bool pc_exact = true;
  std::optional<uint32_t> address;  // the data address of a memory stop
  std::string text;                 // for the log, without the PC
};

// Where the program's registers start: the stack pointer a PS-X EXE gets
// from the BIOS by default, and a return address that has nothing behind it,
// so that a return from the entry point is seen.
constexpr uint32_t CPU_START_SP = 0x801FFFF0;
constexpr uint32_t CPU_RETURN_ADDRESS = 0x9FFFFFF0;

class psx_cpu {
public:
  explicit psx_cpu(cartridge_state &state);
  ~psx_cpu();
  psx_cpu(const psx_cpu &) = delete;
  psx_cpu &operator=(const psx_cpu &) = delete;

  // A fresh CPU at pc: every register zero but sp and ra. False with a
  // one-line reason when Unicorn cannot be set up.
  bool start(uint32_t pc, std::string &error);

  // Runs whole blocks until at least `instructions` have been started or the
  // program stops; the count started.
  uint64_t run(uint64_t instructions);

  bool running() const { return started_ && !stop_; }
  const std::optional<cpu_stop> &stop() const { return stop_; }
  // Where the next slice starts.
  uint32_t pc() const;

  // Memory changed behind the CPU's back (the cable wrote it): code
  // translated from there is dropped.
  void forget_code(uint32_t address, uint32_t length);

  uint64_t io_reads() const { return io_reads_; }
  uint64_t io_writes() const { return io_writes_; }
  uint64_t instructions() const { return instructions_; }

private:
  struct engine;
  friend struct engine;

  cartridge_state &state_;
  std::unique_ptr<engine> engine_;
  bool started_ = false;
  std::optional<cpu_stop> stop_;
  uint64_t io_reads_ = 0, io_writes_ = 0, instructions_ = 0;
  // The slice in progress.
  uint64_t budget_ = 0, slice_ = 0;
  uint32_t block_ = 0, block_size_ = 0;  // the block started last
  // The two-instruction block last found not to be the program's end (an
  // odd address when none: no block starts there).
  static constexpr uint32_t NO_BLOCK = 1;
  uint32_t not_an_end_ = NO_BLOCK;
};
