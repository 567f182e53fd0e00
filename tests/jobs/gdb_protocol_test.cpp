// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink gdb on the byte level: what a client sends, framed or not, and
// the exact bytes that come back, on a target of 64 KiB of memory at
// 0x80000000 with a range that cannot be read and one that refuses writes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gdb_session.h"

namespace {

// Feeds raw bytes to a gdb_connection and compares what it returns with the expected wire bytes.
// The connection turns packets into calls on fake_target, which holds the memory, decides which
// accesses fail and records reads, writes and starts, so a test can check both the reply and its
// effect. A table covers exchanges that a fresh connection can show in one send. The separate
// tests follow what carries over from packet to packet, such as ack mode, pc and the force
// setting, or look into the target afterwards.
constexpr uint32_t BASE = 0x80000000;
constexpr uint32_t SIZE = 0x10000;
constexpr uint32_t UNREADABLE = 0x80008000;  // 256 bytes the cartridge does not answer
constexpr uint32_t PROTECTED = 0x8000f000;   // 4 KiB where writes are refused without force

// Backs the target with a plain vector, where memory[0] is address 0x80000000. A false return is
// what the connection must turn into an error reply: the tests expect E03 for a failed read and
// E02 for a refused write or start.
class fake_target : public gdb_target {
public:
  std::vector<uint8_t> memory = std::vector<uint8_t>(SIZE);
  std::vector<uint32_t> started;
  // Reads and writes are logged before their range is checked, so refused ones appear too. An
  // empty list therefore proves that the connection never asked for memory at all.
  std::vector<std::string> calls;
  bool start_refused = false;

  bool read(uint32_t address, uint8_t *data, size_t size) override {
    calls.push_back("read " + std::to_string(size));
    // The second test is an overlap of half-open ranges. Four bytes at 0x80008080 start below
    // 0x80008100 and end above 0x80008000, so they fail; a read that ends exactly at 0x80008000
    // succeeds.
    if (!inside(address, size) || (address < UNREADABLE + 256 && address + size > UNREADABLE))
      return false;
    std::copy_n(memory.begin() + (address - BASE), size, data);
    return true;
  }
  bool write(uint32_t address, const uint8_t *data, size_t size, bool force) override {
    calls.push_back("write " + std::to_string(size));
    // The protected range runs to the end of memory, so comparing the write's end is enough: 2
    // bytes at 0x8000fffe end at 0x80010000 and are refused. Force lifts this rule but not the
    // bounds check.
    if (!inside(address, size) || (!force && address + size > PROTECTED)) return false;
    std::copy_n(data, size, memory.begin() + (address - BASE));
    return true;
  }
  bool start(uint32_t address) override {
    if (start_refused) return false;
    started.push_back(address);
    return true;
  }
  bool status(std::string &text) override {
    text = "mode:    0x48 (QNL3 reflash tool)\n";
    return true;
  }
  bool rom_backup(const std::string &path, std::string &text) override {
    // The text is set even when the job fails, because the table expects it in an O packet ahead
    // of the closing E03.
    text = "Saved the ROM to " + path + ".\n";
    return path != "bad";
  }

private:
  static bool inside(uint32_t address, size_t size) {
    // The comparison with BASE must come first, as the unsigned subtraction would wrap for a lower
    // address. The end may touch the limit: 0x8000fffe with size 2 gives 0xfffe + 2 = 0x10000,
    // which is inside.
    return address >= BASE && address - BASE + size <= SIZE;
  }
};

// "$payload#cc" with the checksum summed here, apart from the code.
std::string frame(const std::string &payload) {
  unsigned sum = 0;
  for (unsigned char c : payload) sum += c;
  char digits[3];
  // The checksum is the byte sum modulo 256 in two lower-case digits. The payload "1" sums to
  // 0x31, which gives "$1#31".
  std::snprintf(digits, sizeof digits, "%02x", sum & 0xff);
  return "$" + payload + "#" + digits;
}

std::string hex_of(const std::string &text) {
  std::string out;
  char digits[3];
  // Going through unsigned char keeps bytes from 0x80 up at two digits; a negative char would
  // widen to ffffff.. and be cut to "ff".
  for (unsigned char c : text) {
    std::snprintf(digits, sizeof digits, "%02x", c);
    out += digits;
  }
  return out;
}

// The explicit length lets any byte through, and the input need not be one whole frame. The result
// joins all replies to it, and the connection keeps its state for the next call.
std::string send(gdb_connection &c, const std::string &bytes) {
  return c.receive(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// T05 reports signal 5. The 25 is pc's register number in hex, 37 in decimal, which fits the 37
// registers that stand before pc in the g reply.
const std::string PC_REPLY = "T0525:00000080;";  // pc 0x80000000, little-endian

struct packet_case {
  const char *name;
  std::string sent;
  std::string reply;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// packet_case. Without it a failure would print the struct's raw bytes.
void PrintTo(const packet_case &c, std::ostream *os) { *os << c.name; }

std::vector<packet_case> packet_cases() {
  // The reply holds 38 registers of 8 hex digits each, 304 characters in all, with "x" for every
  // digit of an unavailable one.
  const std::string registers =
      std::string(37 * 8, 'x') + "00000080";  // every register unavailable but pc
  // A reply starts with "+" when the frame's checksum was accepted and is a bare "-" when it was
  // not. After the "+", E01 marks a malformed packet, E02 a refused request, E03 a failed read or
  // monitor command, and "$#00" an unsupported packet.
  return {
      {"qSupported_offers_the_packet_size_and_no_ack_mode_only",
       frame("qSupported:multiprocess+;swbreak+;hwbreak+;vContSupported+"),
       "+" + frame("PacketSize=4000;QStartNoAckMode+")},
      {"fixed_checksums_as_the_protocol_spells_them", frame("qAttached"), "+$1#31"},
      {"a_wrong_checksum_is_refused", "$g#00", "-"},
      {"a_checksum_that_is_no_hex_is_refused", "$g#z7", "-"},
      {"upper_case_checksum_digits_are_taken", "$qAttached#8F", "+$1#31"},
      {"an_unknown_packet_gets_the_empty_reply", frame("qXfer:features:read:target.xml:0,fff"),
       "+$#00"},
      {"vMustReplyEmpty_gets_the_empty_reply", frame("vMustReplyEmpty"), "+$#00"},
      {"an_empty_packet_gets_the_empty_reply", "$#00", "+$#00"},
      {"the_stop_reason_names_pc", frame("?"), "+" + frame(PC_REPLY)},
      {"g_gives_pc_and_every_other_register_unavailable", frame("g"), "+" + frame(registers)},
      {"p_gives_pc", frame("p25"), "+" + frame("00000080")},
      {"p_of_another_register_is_unavailable", frame("p1d"), "+" + frame("xxxxxxxx")},
      {"P_of_another_register_is_refused", frame("P1d=00000000"), "+$E02#a7"},
      {"P_with_a_short_value_is_malformed", frame("P25=0000"), "+$E01#a6"},
      {"a_read", frame("m80000010,4"), "+" + frame("10111213")},
      {"a_read_at_a_sign_extended_address", frame("mffffffff80000010,2"), "+" + frame("1011")},
      {"an_address_that_is_no_sign_extension_is_malformed", frame("m0000000180000010,2"),
       "+$E01#a6"},
      {"a_read_the_cartridge_cannot_answer_is_an_error", frame("m80008080,4"), "+$E03#a8"},
      {"a_read_longer_than_a_reply_can_hold_is_malformed", frame("m80000000,2001"), "+$E01#a6"},
      {"a_read_past_the_address_space_is_malformed", frame("mfffffffe,4"), "+$E01#a6"},
      {"a_read_without_a_length_is_malformed", frame("m80000000"), "+$E01#a6"},
      {"a_write_in_hex", frame("M80000000,2:abcd"), "+$OK#9a"},
      {"a_write_with_odd_hex_is_malformed", frame("M80000000,2:abc"), "+$E01#a6"},
      {"a_write_the_target_refuses", frame("M8000fffe,2:abcd"), "+$E02#a7"},
      {"a_binary_write_of_nothing_probes_X", frame("X80000000,0:"), "+$OK#9a"},
      {"a_binary_write_ending_in_a_lone_escape_is_malformed", frame("X80000000,1:}"), "+$E01#a6"},
      {"a_binary_write_whose_length_disagrees_is_malformed", frame("X80000000,3:ab"), "+$E01#a6"},
      {"a_breakpoint_is_refused", frame("Z0,80000100,4"), "+$E02#a7"},
      {"a_hardware_breakpoint_is_refused", frame("Z1,80000100,4"), "+$E02#a7"},
      {"a_watchpoint_is_refused", frame("Z2,80000100,4"), "+$E02#a7"},
      {"a_step_is_refused", frame("s"), "+$E02#a7"},
      {"a_step_through_vCont_is_refused", frame("vCont;s:1"), "+$E02#a7"},
      {"vCont_query_gets_the_empty_reply", frame("vCont?"), "+$#00"},
      {"an_interrupt_gets_a_stop_reply", "\x03", "$S02#b5"},
      {"bytes_between_frames_are_dropped", "junk\r\n" + frame("qAttached"), "+$1#31"},
      {"a_dollar_inside_a_frame_starts_it_again", "$m8000" + frame("qAttached"), "+$1#31"},
      {"a_nak_sends_the_last_reply_again", frame("qAttached") + "-", "+$1#31$1#31"},
      {"an_ack_gets_nothing", "+", ""},
      {"detach_ends_with_OK", frame("D"), "+$OK#9a"},
      {"kill_ends_without_a_reply", frame("k") + frame("g"), "+"},
      {"monitor_help_comes_as_O_packets_then_OK", frame("qRcmd," + hex_of("help")),
       "+" +
           frame("O" +
                 hex_of("monitor status          the cartridge's mode and version record\n"
                        "monitor rom backup FILE the cartridge ROM to FILE (needs the reflash "
                        "tool)\n"
                        "monitor force on|off    allow the writes that cartlink put refuses "
                        "(off: the default)\n"
                        "monitor help            this list\n")) +
           "$OK#9a"},
      {"monitor_status", frame("qRcmd," + hex_of("status")),
       "+" + frame("O" + hex_of("mode:    0x48 (QNL3 reflash tool)\n")) + "$OK#9a"},
      {"a_failed_monitor_job_ends_in_an_error", frame("qRcmd," + hex_of("rom backup bad")),
       "+" + frame("O" + hex_of("Saved the ROM to bad.\n")) + "$E03#a8"},
      {"an_unknown_monitor_command", frame("qRcmd," + hex_of("reset halt")),
       "+" +
           frame("O" +
                 hex_of("Unknown monitor command \"reset halt\" (monitor help lists them).\n")) +
           "$E03#a8"},
      // The longest command a packet holds is quoted in part, so that the
      // reply stays within the packet size too.
      {"a_long_unknown_monitor_command_is_quoted_in_part",
       frame("qRcmd," + hex_of(std::string(GDB_PACKET_SIZE / 2 - 3, 'a'))),
       "+" +
           frame("O" + hex_of("Unknown monitor command \"" + std::string(64, 'a') +
                              "...\" (monitor help lists them).\n")) +
           "$E03#a8"},
      {"monitor_with_odd_hex_is_malformed", frame("qRcmd,abc"), "+$E01#a6"},
  };
}

class GdbPackets : public ::testing::TestWithParam<packet_case> {};

// Every row gets its own target and connection, so no row can depend on the pc, ack mode or memory
// left by another.
TEST_P(GdbPackets, GetTheReplyTheProtocolDefines) {
  fake_target target;
  // Each of the first 256 bytes holds its own offset, so a reply shows where it was read from: 4
  // bytes at 0x80000010 come back as 10111213.
  for (uint32_t i = 0; i < 256; ++i) target.memory[i] = static_cast<uint8_t>(i);
  gdb_connection connection(target, BASE);
  EXPECT_EQ(send(connection, GetParam().sent), GetParam().reply);
}

// Row names become test names, so a new row needs a unique one made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, GdbPackets, ::testing::ValuesIn(packet_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// An escaped byte is sent as "}" and then the byte XOR 0x20: 0x03 becomes 0x23, which is '#', and
// 0x61 becomes 'A'. The length 5 counts decoded bytes although 10 are sent, while the checksum
// covers the bytes as sent.
TEST(GdbSession, BinaryWriteTakesTheEscapedBytes) {
  fake_target target;
  gdb_connection connection(target, BASE);
  // '#', '$', '}' and '*' escaped, and one byte escaped that needs none.
  EXPECT_EQ(send(connection, frame("X80000020,5:}\x03}\x04}]}\x0a}\x61")), "+$OK#9a");
  EXPECT_EQ(std::vector<uint8_t>(target.memory.begin() + 0x20, target.memory.begin() + 0x25),
            (std::vector<uint8_t>{'#', '$', '}', '*', 'A'}));
}

TEST(GdbSession, AnOversizedPacketIsReadToItsEndAndAnsweredWithAnError) {
  fake_target target;
  gdb_connection connection(target, BASE);
  // The length field agrees with the data, 0x2000 bytes in 0x4000 digits, so only the packet's
  // size can be the reason for the error. The empty call list then shows that nothing was written.
  std::string payload = "M80000000,2000:" + std::string(GDB_PACKET_SIZE, '0');
  EXPECT_EQ(send(connection, frame(payload)), "+$E01#a6");
  EXPECT_EQ(target.calls, std::vector<std::string>{});
  // With a wrong checksum it is refused as any frame is, and what follows
  // is read as usual.
  EXPECT_EQ(send(connection, "$" + payload + "#00" + frame("qAttached")), "-+$1#31");
  // The largest payload taken is acted on.
  payload = "M80000000,1ff0:" + std::string(GDB_PACKET_SIZE - 15, '0');
  ASSERT_EQ(payload.size(), GDB_PACKET_SIZE);
  EXPECT_EQ(send(connection, frame(payload)), "+$E01#a6");  // 0x1ff0 bytes: more than given
  // 0x3ff0 digits are exactly 0x1ff8 bytes, and with the 15 characters before them the payload is
  // 0x3fff long, one below the advertised 0x4000.
  payload = "M80000000,1ff8:" + std::string(0x3ff0, '0');
  EXPECT_EQ(send(connection, frame(payload)), "+$OK#9a");
}

TEST(GdbSession, NoAckModeStartsAfterItsReply) {
  fake_target target;
  gdb_connection connection(target, BASE);
  // The reply to the switch itself still carries its "+"; the next one is the first without.
  EXPECT_EQ(send(connection, frame("QStartNoAckMode")), "+$OK#9a");
  EXPECT_EQ(send(connection, frame("qAttached")), "$1#31");
  // A bad frame goes unanswered, and a '-' sends nothing again.
  EXPECT_EQ(send(connection, "$g#00-"), "");
}

TEST(GdbSession, ContinueStartsAtPcAndAnswersAtOnceWithTheStartAddress) {
  fake_target target;
  // The second argument is the initial pc, which a plain "c" starts from.
  gdb_connection connection(target, 0x80010150);
  EXPECT_EQ(send(connection, frame("c")), "+" + frame("T0525:50010180;"));
  // Register values travel as little-endian bytes, so 00000280 is 0x80020000, while the address
  // after "c" is an ordinary hex number and may be sign-extended to 64 bits.
  EXPECT_EQ(send(connection, frame("P25=00000280")), "+$OK#9a");
  EXPECT_EQ(send(connection, frame("vCont;c")), "+" + frame("T0525:00000280;"));
  EXPECT_EQ(send(connection, frame("cffffffff80030000")), "+" + frame("T0525:00000380;"));
  EXPECT_EQ(target.started, (std::vector<uint32_t>{0x80010150, 0x80020000, 0x80030000}));
  EXPECT_EQ(send(connection, frame("p25")), "+" + frame("00000380"));
  // Refused (the reflash tool is not running): an error, and pc stays.
  target.start_refused = true;
  // The new address may become pc only once the target has accepted the start; the following p25
  // still gives 0x80030000.
  EXPECT_EQ(send(connection, frame("c80040000")), "+$E02#a7");
  EXPECT_EQ(send(connection, frame("p25")), "+" + frame("00000380"));
}

TEST(GdbSession, GSetsPcAndRefusesAnyOtherRegister) {
  fake_target target;
  gdb_connection connection(target, 0);
  const std::string others(37 * 8, 'x');
  EXPECT_EQ(send(connection, frame("G" + others + "00000280")), "+$OK#9a");
  EXPECT_EQ(send(connection, frame("p25")), "+" + frame("00000280"));
  // Register 0 gets a value here, even if only zero, and the packet also carries a new pc. It must
  // be refused as a whole, before pc is stored, so p25 still gives 0x80020000.
  EXPECT_EQ(send(connection, frame("G" + std::string(8, '0') + others.substr(8) + "00000380")),
            "+$E02#a7");
  EXPECT_EQ(send(connection, frame("p25")), "+" + frame("00000280"));
}

TEST(GdbSession, MonitorForceLetsRefusedWritesThroughUntilOff) {
  fake_target target;
  gdb_connection connection(target, 0);
  EXPECT_EQ(send(connection, frame("M8000f000,1:11")), "+$E02#a7");
  // Only the closing OK is looked for, which leaves the wording of the monitor's message free to
  // change.
  EXPECT_NE(send(connection, frame("qRcmd," + hex_of("force on"))).find("$OK#9a"),
            std::string::npos);
  EXPECT_EQ(send(connection, frame("M8000f000,1:11")), "+$OK#9a");
  EXPECT_NE(send(connection, frame("qRcmd," + hex_of("force off"))).find("$OK#9a"),
            std::string::npos);
  // The byte differs from the 0x11 written under force, so the memory check below shows that the
  // refused write changed nothing.
  EXPECT_EQ(send(connection, frame("M8000f000,1:22")), "+$E02#a7");
  EXPECT_EQ(target.memory[0xf000], 0x11);
}

// Each read is one call of the size asked: nothing is cached, so a
// program's changes show.
TEST(GdbSession, EachReadAsksTheTargetAgain) {
  fake_target target;
  gdb_connection connection(target, 0);
  EXPECT_EQ(send(connection, frame("m80000000,4")), "+" + frame("00000000"));
  // Changes the memory behind the connection's back, as a running program would; a cached reply
  // would still say 00000000.
  target.memory[0] = 9;
  EXPECT_EQ(send(connection, frame("m80000000,4")), "+" + frame("09000000"));
  EXPECT_EQ(target.calls, (std::vector<std::string>{"read 4", "read 4"}));
}

}  // namespace
