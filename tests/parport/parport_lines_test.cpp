// SPDX-License-Identifier: GPL-2.0-or-later
// The PC register <-> line value conversion, bit by bit.
#include <gtest/gtest.h>

#include "parport_lines.h"

namespace {

// For each register bit: the PC value with only that bit set, and the line
// values libieee1284 uses for it.
struct bit_case {
  const char *signal;
  uint8_t pc;
  int lines;
};

// With every status register bit clear the Busy line is high.
constexpr bit_case status_bits[] = {
    {"none", 0x00, 0x80},     {"bit 0", 0x01, 0x81},  {"bit 1", 0x02, 0x82},
    {"bit 2", 0x04, 0x84},    {"nError", 0x08, 0x88}, {"Select", 0x10, 0x90},
    {"PaperEnd", 0x20, 0xA0}, {"nAck", 0x40, 0xC0},   {"Busy low", 0x80, 0x00},
};

TEST(ParportLines, StatusEveryBitBothWays) {
  for (const auto &c : status_bits) {
    EXPECT_EQ(pc_status_from_lines(c.lines), c.pc) << c.signal;
    EXPECT_EQ(lines_from_pc_status(c.pc), c.lines) << c.signal;
  }
  // A cartridge showing reply nibble 7 with its line raised: 0xF8 on the PC.
  EXPECT_EQ(pc_status_from_lines(0x78), 0xF8);
  EXPECT_EQ(pc_status_from_lines(0xF8), 0x78);
}

// With every control register bit clear, nStrobe, nAutoFd and nSelectIn are
// high (inactive) and nInit is low.
constexpr bit_case control_bits[] = {
    {"none", 0x00, 0x0B},  {"Strobe", 0x01, 0x0A},   {"AutoFd", 0x02, 0x09},
    {"nInit", 0x04, 0x0F}, {"SelectIn", 0x08, 0x03},
};

TEST(ParportLines, ControlEveryLineBothWays) {
  for (const auto &c : control_bits) {
    EXPECT_EQ(lines_from_pc_control(c.pc), c.lines) << c.signal;
    EXPECT_EQ(pc_control_from_lines(static_cast<uint8_t>(c.lines)), c.pc) << c.signal;
  }
}

TEST(ParportLines, ControlBitsThatAreNotLinesAreDropped) {
  // Interrupt enable, direction and the two unused bits never reach
  // write_control, whatever else is set.
  for (uint8_t extra : {0x10, 0x20, 0x40, 0x80, 0xF0}) {
    EXPECT_EQ(lines_from_pc_control(extra), 0x0B) << int(extra);
    EXPECT_EQ(lines_from_pc_control(static_cast<uint8_t>(extra | 0x05)), 0x0E) << int(extra);
  }
  EXPECT_TRUE(pc_control_reverse(0x20));
  EXPECT_TRUE(pc_control_reverse(0xFF));
  EXPECT_FALSE(pc_control_reverse(0xDF));
}

TEST(ParportLines, EveryValueRoundTrips) {
  for (int v = 0; v < 256; v++) {
    EXPECT_EQ(pc_status_from_lines(lines_from_pc_status(static_cast<uint8_t>(v))), v);
    EXPECT_EQ(pc_control_from_lines(lines_from_pc_control(static_cast<uint8_t>(v))), v & 0x0F);
  }
}

}  // namespace
