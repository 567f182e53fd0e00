// SPDX-License-Identifier: GPL-2.0-or-later
// The PSX address space as cartlink put sees it: which region an address
// falls in, and the ranges a write must keep clear of.
//
//   RAM         0x00000000..0x007fffff in kuseg, kseg0 (0x80000000) and
//               kseg1 (0xa0000000): 2 MiB and its three mirrors
//   expansion   0x1f000000..0x1f7fffff (region 1, the cartridge ROM),
//               0x1f802000..0x1f803fff (region 2), 0x1fa00000..0x1fbfffff
//               (region 3), in each of the three segments
//   scratchpad  0x1f800000..0x1f8003ff in kuseg and kseg0 only
//   I/O ports   0x1f801000..0x1f801fff in each of the three segments
//   other       everything else (the BIOS ROM, kseg2, unmapped addresses)
#pragma once

#include <cstdint>
#include <string>

enum class psx_region { ram, scratchpad, io_ports, expansion, other };

psx_region region_of(uint32_t address);

// "ram", "scratchpad", "io", "expansion", "other": for JSON.
const char *region_key(psx_region region);
// "RAM", "scratchpad", "I/O ports", "expansion", "other": for people.
const char *region_words(psx_region region);

// The regions of the size bytes from address on, in address order, each
// named once where it starts: "RAM", or "scratchpad, then other". keys
// gives the JSON form: "ram", or "scratchpad+other".
std::string regions_of_range(uint32_t address, uint64_t size, bool keys);

// The kernel's RAM, the first 64 KiB (exception vectors and BIOS data),
// that the size bytes from address on reach in any window, as "the
// kernel's RAM at 0x80000000 to 0x8000ffff (exception vectors and BIOS
// data)"; "" when they reach none of it.
std::string kernel_ram_reached(uint32_t address, uint64_t size);

// The first byte from address on that a put must not write, as a distance
// from address, and what writing it would do (a phrase that follows
// "would": "overwrite the reflash tool, which runs at ..."); distance is
// 2^32 - address and reason empty when there is none. The kernel's RAM is
// always refused, and so is a RAM mirror past the first 2 MiB: its bytes
// land at the start of RAM, on the kernel. With tool_running, so is the
// reflash tool's 64 KiB at 0x1f0000 in RAM, in every window and mirror.
struct put_limit {
  uint64_t distance = 0;
  std::string reason;
};
put_limit first_refused_byte(uint32_t address, bool tool_running);
