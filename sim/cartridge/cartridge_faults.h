// SPDX-License-Identifier: GPL-2.0-or-later
// Faults the emulated cartridge can be told to show on the wire. Counters
// (nibble exchanges, byte exchanges, blocks, refused probes) start from zero
// with every connection.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Handshakes that come k status reads late: every one (no exchange numbers)
// or only the listed nibble exchanges, numbered from 0; with from_block, only
// those from the command byte of that block frame on (block frames numbered
// as for the checksum faults).
struct late_rule {
  uint32_t reads = 0;
  std::vector<uint32_t> exchanges;
  std::optional<uint32_t> from_block;
};

struct cartridge_faults {
  // Block frames (0x01 and 0x02, numbered from 0) answered with a wrong
  // checksum byte; plus a share of all blocks, drawn from the seed.
  std::vector<uint32_t> checksum_blocks;
  double checksum_share = 0.0;
  uint64_t seed = 0;

  std::vector<late_rule> late;

  // After this many complete byte exchanges the line never rises again.
  std::optional<uint32_t> stall_after;
  // After this many complete byte exchanges the cartridge hangs up.
  std::optional<uint32_t> hangup_after;
  // Block frame (numbered as for the checksum faults) from the second
  // nibble of whose command byte the cartridge freezes: the program serving
  // it stops itself until it is continued (SIGCONT).
  std::optional<uint32_t> freeze_at_block;

  // Non-zero answers to the command bytes 'B' and 'U'.
  std::optional<uint8_t> refuse_rom_to_ram;
  std::optional<uint8_t> refuse_flash;
  // Final status byte of 'U' (0 is success).
  std::optional<uint8_t> flash_status;
  // Final reply byte of 'B', given after the ROM has been copied.
  std::optional<uint8_t> copy_status;
  // ROM offsets that 'U' programs wrong (the complement of the staged
  // byte) while it reports success.
  std::vector<uint32_t> corrupt_flash;
  // Staging-area offsets whose bytes the PSX side changes (to their
  // complement) after 'B': the first block write after each 'B' finds them
  // so, as if a program there had used that RAM once the ROM was read out.
  std::vector<uint32_t> spoil_staging;

  // Wake-up probes answered with this nibble instead of 7: the first
  // wake_count probes of a connection, or all of them when wake_count is 0.
  std::optional<uint8_t> wake_nibble;
  uint32_t wake_count = 0;
  // Answer to the fallback byte '3': 'g', 'v' (then 7 to the nibble 3 that
  // follows), or 0 for a cartridge without the fallback.
  char fallback = 0;
};

// Status reads by which the given nibble exchange is late (the largest of the
// rules that apply), blocks being the block frames begun so far.
uint32_t late_reads_for(const cartridge_faults &faults, uint32_t exchange, uint32_t blocks);

// Whether block number block gets a wrong checksum byte.
bool checksum_fault_for(const cartridge_faults &faults, uint32_t block);

// Spoils the bytes of a freshly programmed ROM that corrupt_flash lists.
void corrupt_programmed_rom(const cartridge_faults &faults, uint8_t *rom, std::size_t size);

// Spoils the staging bytes that spoil_staging lists (staging: the area,
// size bytes long).
void spoil_staging_area(const cartridge_faults &faults, uint8_t *staging, std::size_t size);

// One word of the fault list: its forms as cartsim's usage text shows them
// ("late=K  late=K@N[:N...]"), whether it starts a new line there, and its
// value's parser (false: the value is not one it takes).
struct fault_word {
  const char *name;
  const char *forms;
  bool new_line;
  bool (*parse)(const std::string &value, cartridge_faults &faults);
};

// Every fault word, in the usage text's order. A new fault is one entry
// here (and where the cartridge acts on it); the parser, the usage text
// and the tests read it.
std::span<const fault_word> fault_words();

// The fault list of cartsim's usage text: "faults: " and the forms, two
// spaces apart, each new line indented as the first.
std::string fault_usage_text();

// Parses a comma-separated fault list into faults (leaving other fields as
// they are). On a bad item returns false and sets error to a one-line reason.
bool parse_fault_list(const std::string &list, cartridge_faults &faults, std::string &error);
