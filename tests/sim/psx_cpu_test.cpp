// SPDX-License-Identifier: GPL-2.0-or-later
// The PSX's CPU on the cartridge's memory (sim/cpu): a few instructions
// each, placed at 0x80010000, and what the CPU leaves in the state and says
// when the program stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cartridge_state.h"
#include "psx_bus.h"
#include "psx_cpu.h"

namespace {

using words = std::vector<uint32_t>;

// The registers used, and the instructions' encodings.
enum : uint32_t { ZERO = 0, V0 = 2, A0 = 4, T0 = 8, T1 = 9, T2 = 10, RA = 31 };
uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
  return op << 26 | rs << 21 | rt << 16 | (static_cast<uint32_t>(imm) & 0xFFFF);
}
uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(9, rs, rt, imm); }
uint32_t lui(uint32_t rt, uint32_t imm) { return i_type(15, 0, rt, static_cast<int32_t>(imm)); }
uint32_t lw(uint32_t rt, int32_t off, uint32_t base) { return i_type(35, base, rt, off); }
uint32_t sw(uint32_t rt, int32_t off, uint32_t base) { return i_type(43, base, rt, off); }
uint32_t bne(uint32_t rs, uint32_t rt, int32_t off) { return i_type(5, rs, rt, off); }
uint32_t jr(uint32_t rs) { return rs << 21 | 0x08; }
constexpr uint32_t NOP = 0, B_SELF = 0x1000FFFF, SYSCALL = 0x0C;
// As the assembler encodes "break CODE" and "break CODE, SECOND".
uint32_t brk(uint32_t code, uint32_t second = 0) { return code << 16 | second << 6 | 0x0D; }

constexpr uint32_t START = 0x80010000;

struct cpu_fixture {
  cartridge_state state = fresh_cartridge_state();
  psx_cpu cpu{state};

  explicit cpu_fixture(const words &program) {
    for (size_t i = 0; i < program.size(); ++i)
      for (int b = 0; b < 4; ++b)
        state.ram[0x10000 + 4 * i + b] = static_cast<uint8_t>(program[i] >> (8 * b));
    std::string error;
    EXPECT_TRUE(cpu.start(START, error)) << error;
  }
  // Runs to the stop, in slices of at most `slice` instructions.
  void run(uint64_t slice = 1000000) {
    for (int i = 0; i < 100000 && cpu.running(); ++i) cpu.run(slice);
    ASSERT_FALSE(cpu.running());
  }
  uint32_t word(uint32_t address) const {
    uint32_t w = 0;
    for (int b = 0; b < 4; ++b) w |= uint32_t{*psx_bus_read(state, address + b)} << (8 * b);
    return w;
  }
};

struct stop_case {
  const char *name;
  words program;
  const char *word;
  uint32_t pc;
  bool pc_exact;
  std::string text;
  int64_t address;  // -1: none
};

void PrintTo(const stop_case &c, std::ostream *os) { *os << c.name; }

class CpuStop : public ::testing::TestWithParam<stop_case> {};

TEST_P(CpuStop, SaysWhyAndWhere) {
  const stop_case &c = GetParam();
  cpu_fixture f(c.program);
  f.run();
  const cpu_stop &stop = *f.cpu.stop();
  EXPECT_EQ(stop.word, c.word);
  EXPECT_EQ(stop.pc, c.pc) << std::hex << stop.pc;
  EXPECT_EQ(stop.pc_exact, c.pc_exact);
  EXPECT_EQ(stop.text, c.text);
  EXPECT_EQ(stop.address ? int64_t{*stop.address} : -1, c.address);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CpuStop,
    ::testing::Values(
        stop_case{"ends_in_a_loop",
                  {addiu(T0, ZERO, 5), B_SELF, NOP},
                  "ended",
                  START + 4,
                  true,
                  "ended: it waits in a loop",
                  -1},
        // gcc's check for a division by zero on the R3000.
        stop_case{"break", {NOP, brk(7), NOP}, "break", START + 4, true, "break 7", -1},
        stop_case{"break_with_two_codes", {brk(3, 4), NOP}, "break", START, true, "break 3,4", -1},
        stop_case{"syscall", {NOP, NOP, SYSCALL}, "syscall", START + 8, true, "syscall 0", -1},
        stop_case{"reserved_instruction",
                  {NOP, 0xFC000000},
                  "reserved-instruction",
                  START,
                  false,
                  "reserved instruction",
                  -1},
        stop_case{"bios_call",
                  {addiu(T1, ZERO, 0x3F), addiu(T0, ZERO, 0xA0), jr(T0), NOP},
                  "bios-call",
                  0xA0,
                  true,
                  "called the BIOS (A0h function 3Fh), which cartsim lacks",
                  -1},
        stop_case{"bios_call_in_kseg0",
                  {addiu(T1, ZERO, 0x10), lui(T0, 0x8000), addiu(T0, T0, 0xC0), jr(T0), NOP},
                  "bios-call",
                  0x800000C0,
                  true,
                  "called the BIOS (C0h function 10h), which cartsim lacks",
                  -1},
        stop_case{"jump_to_the_bios_rom",
                  {lui(T0, 0xBFC0), jr(T0), NOP},
                  "unmapped-fetch",
                  0xBFC00000,
                  true,
                  "jumped to bfc00000, where nothing is",
                  0xBFC00000},
        stop_case{"return_from_the_entry_point",
                  {addiu(V0, ZERO, 42), jr(RA), NOP},
                  "returned",
                  CPU_RETURN_ADDRESS,
                  true,
                  "returned from its entry point (v0 0000002a)",
                  CPU_RETURN_ADDRESS},
        stop_case{"write_to_the_rom",
                  {lui(T0, 0x1F00), sw(ZERO, 0x10, T0), B_SELF, NOP},
                  "rom-write",
                  START,
                  false,
                  "wrote to the ROM at 1f000010",
                  0x1F000010},
        stop_case{"read_where_nothing_is",
                  {lui(T0, 0x1F90), lw(T1, 0, T0), B_SELF, NOP},
                  "unmapped-read",
                  START,
                  false,
                  "read from 1f900000, where nothing is",
                  0x1F900000},
        stop_case{"read_in_kseg2",
                  {lui(T0, 0xC000), lw(T1, 0, T0), B_SELF, NOP},
                  "unmapped-read",
                  START,
                  false,
                  "read from c0000000, where nothing is",
                  0xC0000000},
        stop_case{"misaligned_store",
                  {lui(T0, 0x8000), sw(ZERO, 2, T0), B_SELF, NOP},
                  "address-error",
                  START,
                  false,
                  "address error on a store",
                  -1}),
    [](const auto &info) { return std::string(info.param.name); });

// RAM at each window and mirror, the scratchpad and the ROM are the
// state's own bytes; the I/O ports answer 0 and are counted.
TEST(Cpu, EveryViewIsTheOneStoreAndTheIoPortsAreCounted) {
  cpu_fixture f({
      addiu(T0, ZERO, 0x1234),
      lui(T1, 0x8060),
      sw(T0, 0x100, T1),  // the fourth mirror, in kseg0
      lui(T1, 0xA000),
      lw(T2, 0x100, T1),  // read back in kseg1
      lui(T1, 0x1F80),
      sw(T2, 0, T1),  // the scratchpad
      lui(T1, 0xBF00),
      lw(T2, 0, T1),  // the ROM's first word
      lui(T1, 0x8000),
      sw(T2, 0x200, T1),  //   into RAM
      lui(T1, 0x1F80),
      lw(T2, 0x1000, T1),  // an I/O port: 0
      sw(T2, 0x204, 0),
      sw(T0, 0x1004, T1),
      sw(T0, 0x1F00, T1),
      B_SELF,
      NOP,
  });
  f.state.ram[0x204] = 0xEE;
  f.run();
  EXPECT_EQ(f.cpu.stop()->word, "ended");
  EXPECT_EQ(f.word(0x00000100), 0x1234u);
  EXPECT_EQ(f.word(0x1F800000), 0x1234u);
  EXPECT_EQ(f.word(0x80000200), f.word(0xBF000000));
  EXPECT_EQ(f.word(0x80000200), 0x54524143u);  // "CART"
  EXPECT_EQ(f.word(0x00000204), 0u);
  EXPECT_EQ(f.cpu.io_reads(), 1u);
  EXPECT_EQ(f.cpu.io_writes(), 2u);
}

// A loop whose delay slot does the work: sliced as finely as can be, it
// computes what it computes in one go, since a slice ends only where a block
// does, never between a branch and its delay slot.
TEST(Cpu, SlicesEndOnBlockBoundaries) {
  const words loop = {
      addiu(T0, ZERO, 0),
      addiu(T1, ZERO, 1000),
      addiu(T2, ZERO, 0),
      addiu(T0, T0, 1),
      bne(T0, T1, -2),
      addiu(T2, T2, 3),  // delay slot
      lui(A0, 0x8002),
      sw(T2, 0, A0),
      B_SELF,
      NOP,
  };
  cpu_fixture whole(loop);
  whole.run();
  cpu_fixture sliced(loop);
  sliced.run(1);
  for (const cpu_fixture *f : {&whole, &sliced}) {
    EXPECT_EQ(f->cpu.stop()->word, "ended");
    EXPECT_EQ(f->word(0x80020000), 3000u);
  }
  EXPECT_EQ(sliced.cpu.instructions(), whole.cpu.instructions());
}

// Code the cable wrote over, while the program runs, is translated anew.
TEST(Cpu, CodeWrittenBehindItsBackIsNotRunStale) {
  cpu_fixture f({lui(A0, 0x8002), addiu(T0, ZERO, 1), sw(T0, 0, A0), i_type(4, 0, 0, -3), NOP});
  f.cpu.run(1000);
  EXPECT_EQ(f.word(0x80020000), 1u);
  const uint32_t two = addiu(T0, ZERO, 2);
  for (int b = 0; b < 4; ++b) f.state.ram[0x10004 + b] = static_cast<uint8_t>(two >> (8 * b));
  f.cpu.forget_code(START + 4, 4);
  f.cpu.run(1000);
  EXPECT_TRUE(f.cpu.running());
  EXPECT_EQ(f.word(0x80020000), 2u);
}

// A delay loop (a block of two instructions, a branch to itself) is not the
// program's end; once the cable turns it into one (a nop in the delay slot),
// the program has ended.
TEST(Cpu, ADelayLoopRunsOnAndEndsOnceItBecomesAnEnd) {
  cpu_fixture f({B_SELF, addiu(T0, T0, 1)});
  f.cpu.run(10000);
  f.cpu.run(10000);
  EXPECT_TRUE(f.cpu.running());
  for (int b = 0; b < 4; ++b) f.state.ram[0x10004 + b] = 0;
  f.cpu.forget_code(START + 4, 4);
  f.cpu.run(10000);
  ASSERT_FALSE(f.cpu.running());
  EXPECT_EQ(f.cpu.stop()->word, "ended");
  EXPECT_EQ(f.cpu.stop()->pc, START);
}

}  // namespace
