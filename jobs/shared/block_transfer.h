// SPDX-License-Identifier: GPL-2.0-or-later
// Moving one block over the link, tried again while the checksums disagree.
// Every block of every tool, and the long waits of 'B' and 'U', pass through
// here, so that progress and interruption have one place to go.
#pragma once

#include <cstdint>
#include <functional>

// One try of a block: 0 when the checksums agreed, 1 when they disagreed,
// negative when the link failed.
using block_try = std::function<int16_t()>;

struct block_tries {
  int16_t result;    // 0 agreed, 1 every try disagreed, negative: link failure
  int failed_tries;  // tries whose checksums disagreed
};

// Tries a block up to max_tries times; stops at the first try that agrees
// or fails on the link.
block_tries try_block(int max_tries, const block_try &send);

// The block loop of upload, dumpram and dumprom: up to 10 tries, the number
// of failed tries on stdout ("%d\n") when there were any, and
// "Too many checksum errors!\n" on stderr when all of them failed.
// Returns 0, 1 (gave up, message written) or the link failure code.
int16_t transfer_block(const block_try &send);

// The two ROM commands, whose final reply comes only when the cartridge is
// done: 'B' copies the ROM to the staging area, 'U' programs it from there.
enum class rom_command { copy_to_ram, flash };

// Runs 'B' or 'U'. When refused is given, it tells whether a non-negative
// result is the cartridge's refusal of the command byte rather than its
// final reply.
int16_t run_rom_command(rom_command which, bool *refused = nullptr);

inline constexpr int BLOCK_SIZE = 256;

// A block loop's frames, told to the link for as long as the loop runs (so
// that the virtual cable may carry several in one round trip): reads of
// size bytes from address, or writes of data, in blocks of BLOCK_SIZE.
class block_plan {
public:
  block_plan(uint32_t address, uint64_t size);
  block_plan(const uint8_t *data, uint64_t size, uint32_t address);
  ~block_plan();
  block_plan(const block_plan &) = delete;
  block_plan &operator=(const block_plan &) = delete;
};
