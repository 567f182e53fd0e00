// SPDX-License-Identifier: GPL-2.0-or-later
// The PSX address space as the cartridge's block commands see it:
//   RAM (2 MiB)        at 0x00000000, 0x80000000 and 0xA0000000
//   scratchpad (1 KiB) at 0x1F800000 and 0x9F800000
//   cartridge ROM      at 0x1F000000, 0x9F000000 and 0xBF000000 (read-only)
// Reads of any other address give 0xFF; writes there are dropped.
#pragma once

#include <cstdint>

#include "cartridge_state.h"

// The parts of RAM and the scratchpad that writes have touched since they
// were last taken: offsets [begin, end) into each, one span per area.
struct memory_changes {
  struct span {
    uint32_t begin = 0, end = 0;
    bool empty() const { return begin >= end; }
    void add(uint32_t from, uint32_t to) {
      if (empty()) {
        begin = from;
        end = to;
      } else {
        begin = from < begin ? from : begin;
        end = to > end ? to : end;
      }
    }
  };
  span ram, scratchpad;
};

uint8_t bus_read(const cartridge_state &state, uint32_t address);

// Stores value unless the address is read-only or unmapped; returns whether
// the byte was stored. A stored byte is added to *changes (when given).
bool bus_write(cartridge_state &state, uint32_t address, uint8_t value,
               memory_changes *changes = nullptr);

// True when a block write may store a byte at this address.
bool bus_writable(uint32_t address);

// Offset into RAM of an address in one of the RAM windows, -1 outside them.
// (A plain value: an optional would cost each byte a block moves a fake
// stack frame under AddressSanitizer.)
int64_t ram_offset(uint32_t address);
