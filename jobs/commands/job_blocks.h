// SPDX-License-Identifier: GPL-2.0-or-later
// The cartlink command's block loops: a range of bytes to PSX memory, a
// range of PSX memory to a sink, and the whole ROM through the staging
// area. Each block is tried up to BLOCK_TRIES times (try_block); failed
// tries are reported with the block's address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "job_context.h"

inline constexpr int BLOCK_TRIES = 10;

// Writes size bytes from data to PSX memory at address onward.
job_result send_range(job_context &ctx, const uint8_t *data, size_t size, uint32_t address);

// The same within a transfer whose progress the caller has started and
// ends; data nullptr sends zeros.
job_result send_blocks(job_context &ctx, const uint8_t *data, size_t size, uint32_t address);

// Fills data with the next block, at most size bytes: *got is the count (0:
// no more); anything but done stops the loop (with its message printed).
using block_source = std::function<job_result(uint8_t *data, size_t size, size_t *got)>;

// Writes the blocks source gives to PSX memory at address onward, one at a
// time (a few at a time when total is known: the source then never waits
// for its bytes), so that memory stays the same whatever the length; total
// is also for the progress line (nullopt: not known). *sent counts the
// bytes written.
job_result send_stream(job_context &ctx, const block_source &source, uint32_t address,
                       std::optional<uint64_t> total, uint64_t *sent);

// Takes each block as it arrives; false stops the loop (a write failed,
// with its message printed).
using block_sink = std::function<bool(const uint8_t *data, size_t size)>;

// Reads size bytes of PSX memory from address onward into sink.
job_result read_range(job_context &ctx, uint32_t address, uint64_t size, const block_sink &sink);

// Reads size bytes of PSX memory at address into out, which the caller has
// opened (nullptr: standard output), and commits it. Problems are said, the
// file named as path.
class output_file;
job_result save_memory(job_context &ctx, uint32_t address, uint32_t size, output_file *out,
                       const std::string &path);

// Has the cartridge copy its ROM to the staging area ('B') and reads it
// into rom (ROM_IMAGE_SIZE bytes). The cartridge must be awake.
job_result read_whole_rom(job_context &ctx, std::vector<uint8_t> &rom);
