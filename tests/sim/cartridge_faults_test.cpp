// SPDX-License-Identifier: GPL-2.0-or-later
// Each fault of the emulated cartridge, as the PC sees it on the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulated_cartridge.h"
#include "pc_driver.h"

namespace {

using lines = std::vector<std::string>;

// Checks what faults set in a cartridge's configuration do to its answers. A test fills in the
// faults, builds the cartridge with them and exchanges probes, commands and memory blocks through
// a pc_driver. It then compares the replies with the cartridge's log, memory and hangup request.
// Fault counters belong to the cartridge and run on across exchanges until on_connect() starts
// them over, so the order and number of exchanges before a check matter.
emulated_cartridge make_cart(const cartridge_faults &faults) {
  cartridge_config config;
  config.faults = faults;
  return emulated_cartridge(config);
}

// Tells for each block whether its checksum was wrong, by working out the right one independently.
// Reads and writes alternate, so a fault pattern covers both directions.
std::vector<bool> bad_checksums(emulated_cartridge &cart, int blocks) {
  pc_driver pc(cart);
  std::vector<bool> bad;
  for (int i = 0; i < blocks; ++i) {
    // Odd blocks write two bytes, even ones read them back.
    const std::vector<uint8_t> payload{uint8_t(i), 0x40};
    // A read is summed from RAM before the exchange, so the bytes may come from an earlier write.
    // Block 3 writes 03 40, giving 0x43, and block 4 reads the same two bytes and expects 0x43
    // again.
    const int right = i % 2 ? i + 0x40 : cart.state().ram[0x1000] + cart.state().ram[0x1001];
    const auto f = pc.block(i % 2 ? 0x02 : 0x01, 0x80001000, payload);
    // The checksum is one byte, so only the low eight bits of the sum count.
    bad.push_back(f.checksum != (right & 0xFF));
  }
  return bad;
}

// Blocks are numbered from 0 and reads and writes share the count: 0 to 2 are reads, 3 to 5
// writes, so the faults hit two reads and the last write.
TEST(CartridgeFaults, ChecksumOnChosenBlockNumbersOfReadsAndWrites) {
  cartridge_faults faults;
  faults.checksum_blocks = {1, 2, 5};
  emulated_cartridge cart(cartridge_config{0, SIM_MODE_GAME, faults, std::nullopt});
  cart.state().ram[0x1000] = 0x11;
  cart.state().ram[0x1001] = 0x40;
  pc_driver pc(cart);
  const std::vector<uint8_t> two{0x11, 0x40};
  std::vector<int> checksums;
  for (int i = 0; i < 6; ++i)
    checksums.push_back(pc.block(i < 3 ? 0x01 : 0x02, 0x80001000, two).checksum);
  // The right sum is 0x51; a wrong one is its complement.
  EXPECT_EQ(checksums, (std::vector<int>{0x51, 0xAE, 0xAE, 0x51, 0x51, 0xAE}));
  EXPECT_EQ(cart.log(), (lines{"read 80001000+2 ok", "read 80001000+2 bad checksum",
                               "read 80001000+2 bad checksum", "write 80001000+2 checksum ok",
                               "write 80001000+2 checksum ok", "write 80001000+2 bad checksum"}));
  // Block numbers restart with a connection.
  cart.on_connect();
  // Block 0 is right and block 1 wrong once more; without the restart these would be blocks 6 and
  // 7, both right.
  EXPECT_EQ(pc.block(0x01, 0x80001000, two).checksum, 0x51);
  EXPECT_EQ(pc.block(0x01, 0x80001000, two).checksum, 0xAE);
}

TEST(CartridgeFaults, BadWriteChecksumStillStoresTheData) {
  cartridge_faults faults;
  faults.checksum_blocks = {0};
  emulated_cartridge cart = make_cart(faults);
  pc_driver pc(cart);
  // The right sum is 1 + 2 + 3 = 0x06, and its complement is 0xF9. The read that follows is block
  // 1, which has no fault.
  EXPECT_EQ(pc.block(0x02, 0x80002000, {1, 2, 3}).checksum, 0xF9);
  EXPECT_EQ(pc.read_block(0x80002000, 3), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(CartridgeFaults, ChecksumShareIsDrawnFromTheSeedPerBlock) {
  auto pattern = [](double share, uint64_t seed) {
    cartridge_faults faults;
    faults.checksum_share = share;
    faults.seed = seed;
    emulated_cartridge cart = make_cart(faults);
    return bad_checksums(cart, 64);
  };
  EXPECT_EQ(pattern(0.0, 1), std::vector<bool>(64, false));
  EXPECT_EQ(pattern(1.0, 1), std::vector<bool>(64, true));
  const std::vector<bool> half = pattern(0.5, 7);
  const auto bad = std::count(half.begin(), half.end(), true);
  // An even share of 64 blocks is 32; the wide bounds accept an uneven draw, and the fixed seed
  // makes the outcome repeatable.
  EXPECT_GT(bad, 16);
  EXPECT_LT(bad, 48);
  EXPECT_EQ(pattern(0.5, 7), half);
  EXPECT_NE(pattern(0.5, 8), half);

  // The same pattern again on a new connection.
  cartridge_faults faults;
  faults.checksum_share = 0.5;
  faults.seed = 7;
  emulated_cartridge cart = make_cart(faults);
  // These ten blocks move the draw along, so the match below holds only if on_connect() takes it
  // back to the start. Bytes left in RAM do no harm, as the expected sums are worked out from the
  // current contents.
  bad_checksums(cart, 10);
  cart.on_connect();
  EXPECT_EQ(bad_checksums(cart, 64), half);
}

TEST(CartridgeFaults, StallAfterNBytesLeavesTheLineLowForGood) {
  cartridge_faults faults;
  faults.stall_after = 3;  // 'G', 'T', 'e'
  emulated_cartridge cart = make_cart(faults);
  pc_driver pc(cart);
  EXPECT_EQ(pc.probe(3), 7);  // a probe is not a byte exchange
  // The third byte is still answered; the stall begins with the exchange after it.
  EXPECT_EQ(pc.command('e'), 0);
  EXPECT_EQ(pc.swap_byte(0), -1);
  EXPECT_EQ(pc.probe(3, 10000), -1);
  EXPECT_EQ(cart.log(), (lines{"wake", "stall"}));
  EXPECT_EQ(pc.writes.back(), 0x00);
  // A new connection ends the stall, and the probe is answered with 7 again.
  cart.on_connect();
  EXPECT_EQ(pc.probe(3), 7);
}

TEST(CartridgeFaults, StallAtZeroNeverAnswers) {
  cartridge_faults faults;
  faults.stall_after = 0;
  emulated_cartridge cart = make_cart(faults);
  pc_driver pc(cart);
  // Although probes do not count as byte exchanges, a limit of zero is reached before anything is
  // sent, so even the first probe fails.
  EXPECT_EQ(pc.probe(3), -1);
  EXPECT_EQ(cart.log(), lines{"stall"});
}

TEST(CartridgeFaults, HangupAfterNByteExchanges) {
  cartridge_faults faults;
  faults.hangup_after = 4;
  emulated_cartridge cart = make_cart(faults);
  pc_driver pc(cart);
  cart.on_connect();
  // The command takes three exchanges, 'G', 'T' and 'e', one short of the limit.
  EXPECT_EQ(pc.command('e'), 0);
  EXPECT_FALSE(cart.wants_hangup());
  EXPECT_EQ(pc.swap_byte(0), SIM_MODE_REFLASH);  // the fourth byte goes through
  EXPECT_TRUE(cart.wants_hangup());
  EXPECT_EQ(cart.log(), (lines{"mode 48", "hangup"}));
  cart.on_connect();
  EXPECT_FALSE(cart.wants_hangup());

  // With a limit of zero the hangup is due on connecting, before any exchange. The first cartridge
  // keeps its own copy of the faults, so changing them here does not affect it.
  faults.hangup_after = 0;
  emulated_cartridge at_once = make_cart(faults);
  at_once.on_connect();
  EXPECT_TRUE(at_once.wants_hangup());
  EXPECT_EQ(at_once.log(), lines{"hangup"});
}

TEST(CartridgeFaults, RomCommandsRefusedWithTheGivenByte) {
  cartridge_faults faults;
  faults.refuse_rom_to_ram = 0x05;
  faults.refuse_flash = 0xA7;
  emulated_cartridge cart = make_cart(faults);
  pc_driver pc(cart);
  // These bytes serve both checks below: a copy from ROM would replace 0x11 with 'C', and
  // programming would put 0x11 in place of 'C'.
  pc.block(0x02, 0x80040000, {0x11, 0x22});
  EXPECT_EQ(pc.command('B'), 0x05);
  EXPECT_EQ(pc.command('U'), 0xA7);
  // No final exchange follows: the next prefix is taken at once.
  EXPECT_EQ(pc.command('e'), 0);
  EXPECT_EQ(pc.swap_byte(0), SIM_MODE_REFLASH);
  EXPECT_EQ(cart.state().ram[0x40000], 0x11);  // staging area not overwritten
  EXPECT_EQ(cart.state().rom[0], 'C');         // ROM not programmed
  EXPECT_EQ(cart.log(), (lines{"write 80040000+2 checksum ok", "rom to ram refused 05",
                               "flash refused a7", "mode 48"}));
}

TEST(CartridgeFaults, FlashStatusIsTheFinalByteAndLeavesRomAlone) {
  cartridge_faults faults;
  faults.flash_status = 0x3C;
  emulated_cartridge cart = make_cart(faults);
  int programmed = 0;
  cart.set_rom_programmed_callback([&] { ++programmed; });
  pc_driver pc(cart);
  pc.block(0x02, 0x80040000, {0x11});
  // The command itself is accepted with 0; the failure shows only in the exchange that follows.
  EXPECT_EQ(pc.command('U'), 0);
  EXPECT_EQ(pc.swap_byte(0), 0x3C);
  EXPECT_EQ(cart.state().rom[0], 'C');
  EXPECT_EQ(programmed, 0);
  EXPECT_EQ(cart.log().back(), "flash status 3c");
}

// The copy 'B' makes stays as it is until the first block write after that
// 'B', which finds the listed bytes changed first (its own bytes are stored
// over them); each 'B' copies afresh and arms the fault again.
TEST(CartridgeFaults, SpoilStagingChangesTheCopyOnceAtTheFirstWriteAfterEachB) {
  cartridge_faults faults;
  faults.spoil_staging = {1, 0x10, CART_ROM_SIZE};  // the last lies past the area: left alone
  emulated_cartridge cart = make_cart(faults);
  pc_driver pc(cart);
  const uint8_t rom1 = cart.state().rom[1];
  auto copy_rom = [&] {
    EXPECT_EQ(pc.command('B'), 0);
    EXPECT_EQ(pc.swap_byte(0), 0);
  };
  copy_rom();
  EXPECT_EQ(pc.read_block(0x80040000, 2)[1], rom1);
  pc.block(0x02, 0x80040010, {0x5A});
  EXPECT_EQ(pc.read_block(0x80040000, 2)[1], uint8_t(~rom1));
  EXPECT_EQ(cart.state().ram[0x40010], 0x5A);
  pc.block(0x02, 0x80040020, {0x5B});  // once only
  EXPECT_EQ(pc.read_block(0x80040000, 2)[1], uint8_t(~rom1));
  EXPECT_EQ(cart.state().ram[0x40000 + CART_ROM_SIZE], 0);
  copy_rom();
  EXPECT_EQ(pc.read_block(0x80040000, 2)[1], rom1);
  pc.block(0x02, 0x80040001, {0x77});
  EXPECT_EQ(pc.read_block(0x80040000, 2)[1], 0x77);
  EXPECT_EQ(cart.state().ram[0x40010], uint8_t(~cart.state().rom[0x10]));
  EXPECT_EQ(cart.log(), (lines{"rom to ram ok", "read 80040000+2 ok", "staging spoiled",
                               "write 80040010+1 checksum ok", "read 80040000+2 ok",
                               "write 80040020+1 checksum ok", "read 80040000+2 ok",
                               "rom to ram ok", "read 80040000+2 ok", "staging spoiled",
                               "write 80040001+1 checksum ok", "read 80040000+2 ok"}));
}

// What the PC's connect does: three probes, then up to two fallback bytes.
struct connect_wire {
  std::vector<int> probes;
  std::vector<int> fallback;
};

// Stops at the first probe answered with 7, leaving fallback empty. Otherwise it sends '3' at most
// twice and stops once a reply amounts to 'g'.
connect_wire connect_like_the_pc(pc_driver &pc) {
  connect_wire wire;
  for (int i = 0; i < 3; ++i) {
    wire.probes.push_back(pc.probe(3));
    if (wire.probes.back() == 7) return wire;
  }
  for (int i = 0; i < 2; ++i) {
    int r = pc.swap_byte('3');
    wire.fallback.push_back(r);
    if (r == 'v') {
      // After 'v' the rest of the answer comes as a nibble: 7 gives 0x67, which is 'g'. Storing it
      // in r lets the check below end the loop for either form of the answer.
      r = 0x60 + pc.swap_nibble(3);
      wire.fallback.push_back(r);
    }
    if (r == 'g') return wire;
  }
  return wire;
}

TEST(CartridgeFaults, WakeUpRefusedAndFallback) {
  struct wake_case {
    const char *name;
    uint8_t nibble;
    // A count of 0 refuses without limit; any other count refuses that many probes and then lets
    // them through.
    uint32_t count;
    // With 0 here the fallback is refused, and the reply repeats the wake nibble in both halves:
    // nibble 2 gives 0x22.
    char fallback;
    std::vector<int> probes, fallback_replies;
    lines log;
    std::vector<int> second_probes;
  };
  const wake_case cases[] = {
      {"all refused, no fallback",
       2,
       0,
       0,
       {2, 2, 2},
       {0x22, 0x22},
       {"wake refused", "wake refused", "wake refused", "wake fallback refused",
        "wake fallback refused"},
       {2, 2, 2}},
      {"fallback g",
       2,
       0,
       'g',
       {2, 2, 2},
       {'g'},
       {"wake refused", "wake refused", "wake refused", "wake fallback"},
       {2, 2, 2}},
      {"fallback v",
       6,
       0,
       'v',
       {6, 6, 6},
       {'v', 'g'},
       {"wake refused", "wake refused", "wake refused", "wake fallback"},
       {6, 6, 6}},
      {"first two refused", 5, 2, 0, {5, 5, 7}, {}, {"wake refused", "wake refused", "wake"}, {7}},
      {"first three refused",
       5,
       3,
       0,
       {5, 5, 5},
       {0x55, 0x55},
       {"wake refused", "wake refused", "wake refused", "wake fallback refused",
        "wake fallback refused"},
       {7}},
      {"four refused, fallback g",
       1,
       4,
       'g',
       {1, 1, 1},
       {'g'},
       {"wake refused", "wake refused", "wake refused", "wake fallback"},
       {1, 7}},
  };
  for (const wake_case &c : cases) {
    SCOPED_TRACE(c.name);
    cartridge_faults faults;
    faults.wake_nibble = c.nibble;
    faults.wake_count = c.count;
    faults.fallback = c.fallback;
    emulated_cartridge cart = make_cart(faults);
    pc_driver pc(cart);
    const connect_wire first = connect_like_the_pc(pc);
    EXPECT_EQ(first.probes, c.probes);
    EXPECT_EQ(first.fallback, c.fallback_replies);
    EXPECT_EQ(cart.log(), c.log);
    // Once connected, commands work; a second connect goes on counting.
    if (!first.fallback.empty() && first.fallback.back() == 'g') {
      EXPECT_EQ(pc.command('e'), 0);
      EXPECT_EQ(pc.swap_byte(0), SIM_MODE_REFLASH);
    }
    // No on_connect() comes between the two connects, and fallback bytes do not use up refusals.
    // Of four refusals the first connect meets three, so the second sees 1 and then 7.
    EXPECT_EQ(connect_like_the_pc(pc).probes, c.second_probes);
  }
}

TEST(CartridgeFaults, WakeUpCountRestartsWithAConnection) {
  cartridge_faults faults;
  // Zero is a refusal like any other nibble here, not a way to switch the fault off.
  faults.wake_nibble = 0;
  faults.wake_count = 1;
  emulated_cartridge cart = make_cart(faults);
  pc_driver pc(cart);
  EXPECT_EQ(pc.probe(3), 0);
  EXPECT_EQ(pc.probe(3), 7);
  cart.on_connect();
  EXPECT_EQ(pc.probe(3), 0);
}

TEST(CartridgeFaults, LateBeyondTheBudgetFailsTheExchangeButNotTheNextOne) {
  cartridge_faults faults;
  faults.late = {{pc_driver::budget + 10, {0}, {}}};
  emulated_cartridge cart = make_cart(faults);
  pc_driver pc(cart);
  EXPECT_EQ(pc.probe(3), -1);
  // The late reply and its fall arrive; the next probe is answered in time.
  EXPECT_EQ(pc.swap_nibble(3, 100), 7);
}

TEST(CartridgeFaults, LateFromABlockLeavesTheHandshakesBeforeItInTime) {
  cartridge_faults faults;
  faults.late = {{pc_driver::budget + 10, {}, 1}};
  emulated_cartridge cart = make_cart(faults);
  pc_driver pc(cart);
  EXPECT_EQ(pc.probe(3), 7);
  const std::vector<uint8_t> two{0x11, 0x40};
  EXPECT_EQ(pc.block(0x02, 0x80001000, two).checksum, 0x51);
  EXPECT_EQ(cart.log(), (lines{"wake", "write 80001000+2 checksum ok"}));
  // Block 1's command byte: its first half is in time, its second late
  // past the budget.
  EXPECT_EQ(pc.swap_byte('G'), 'g');
  EXPECT_EQ(pc.swap_byte('T'), 't');
  EXPECT_EQ(pc.swap_byte(0x01), -2);
  // A new connection counts its blocks from zero: in time again.
  cart.on_connect();
  EXPECT_EQ(pc.probe(3), 7);
  EXPECT_EQ(pc.block(0x01, 0x80001000, two).checksum, 0x51);
}

// The freeze is asked for once, at the second nibble of block 1's command
// byte, and again on the next connection, which counts its blocks anew.
TEST(CartridgeFaults, FreezeIsAskedForOnceAtItsBlocksCommandByte) {
  cartridge_faults faults;
  faults.freeze_at_block = 1;
  emulated_cartridge cart = make_cart(faults);
  pc_driver pc(cart);
  const std::vector<uint8_t> two{0x11, 0x40};
  for (int connection = 0; connection < 2; ++connection) {
    cart.on_connect();
    cart.clear_log();
    EXPECT_EQ(pc.probe(3), 7);
    EXPECT_EQ(pc.block(0x02, 0x80001000, two).checksum, 0x51);
    EXPECT_FALSE(cart.take_freeze());
    EXPECT_EQ(pc.swap_byte('G'), 'g');
    EXPECT_EQ(pc.swap_byte('T'), 't');
    EXPECT_GE(pc.swap_nibble(0x0), 0);  // the command byte 0x01, first half
    EXPECT_FALSE(cart.take_freeze());
    EXPECT_GE(pc.swap_nibble(0x1), 0);
    EXPECT_TRUE(cart.take_freeze());
    EXPECT_FALSE(cart.take_freeze());
    // The rest of block 1 (a read of the same two bytes), then block 2.
    pc.swap_bytes({0x80, 0x00, 0x10, 0x00, 0, 0, 0, 2});
    EXPECT_EQ(pc.swap_bytes({0, 0}), (std::vector<int>{0x11, 0x40}));
    pc.swap_bytes(std::vector<uint8_t>(8, 0));
    EXPECT_EQ(pc.swap_byte(0), 0x51);
    EXPECT_EQ(pc.block(0x01, 0x80001000, two).checksum, 0x51);
    EXPECT_FALSE(cart.take_freeze());
    EXPECT_EQ(cart.log(), (lines{"wake", "write 80001000+2 checksum ok", "freeze",
                                 "read 80001000+2 ok", "read 80001000+2 ok"}))
        << connection;
  }
}

}  // namespace
