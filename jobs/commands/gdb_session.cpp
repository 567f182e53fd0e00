// SPDX-License-Identifier: GPL-2.0-or-later
#include "gdb_session.h"

#include <cstdio>
#include <sstream>

namespace {

// Answers GDB's packets by working on a gdb_target and on a little session state: the reported pc,
// the force switch, and the ended and no-ack flags. Bytes enter at gdb_connection::receive, which
// runs them through the decoder, hands each good payload to gdb_session::answer and frames the
// strings that come back. answer picks a handler by the first letter, then by longer prefixes.
// Handlers parse their arguments before they touch the target or pc_, so a malformed packet
// changes neither.
const char OK[] = "OK";
const char MALFORMED[] = "E01";  // a packet this server cannot read
const char REFUSED[] = "E02";    // refused: the reason is on stderr
const char FAILED[] = "E03";     // the cartridge did not answer: the reason is on stderr

// The features this server has: PacketSize and no-ack mode, nothing else
// (no threads, no target description, no breakpoints).
std::string supported() {
  char text[64];
  // The size is written in hexadecimal, as the protocol expects: 0x4000 becomes "PacketSize=4000".
  std::snprintf(text, sizeof text, "PacketSize=%zx;QStartNoAckMode+", GDB_PACKET_SIZE);
  return text;
}

// A register as GDB reads it: the target's byte order (little-endian).
std::string word_hex(uint32_t value) {
  // The lowest byte goes first: 0x80010000 becomes "00000180".
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return gdb_hex(bytes, 4);
}

bool word_value(const std::string &hex, uint32_t &value) {
  std::vector<uint8_t> bytes;
  if (hex.size() != 8 || !gdb_unhex(hex.data(), hex.size(), bytes)) return false;
  // The bytes are promoted to int, so the top one is made unsigned before its shift: 0x80 << 24
  // does not fit a signed 32-bit int.
  value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return true;
}

// One 'x' for each hex digit of a 32-bit register, the protocol's mark for a value that cannot be
// had. The width must match word_hex, since registers() joins the values without separators.
const std::string UNAVAILABLE(8, 'x');

// "ADDR,LENGTH" (what follows up to ':' for M and X).
bool address_and_length(const std::string &text, uint32_t &address, uint32_t &length) {
  const size_t comma = text.find(',');
  return comma != std::string::npos && gdb_address(text.substr(0, comma), address) &&
         gdb_hex_number(text.substr(comma + 1), length);
}

// Searching backwards from position 0 can match only at the start, so the rest of a long packet is
// not scanned.
bool starts_with(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

const char MONITOR_HELP[] =
    "monitor status          the cartridge's mode and version record\n"
    "monitor rom backup FILE the cartridge ROM to FILE (needs the reflash tool)\n"
    "monitor force on|off    allow the writes that cartlink put refuses (off: the default)\n"
    "monitor help            this list\n";

}  // namespace

// Takes the low 8 digits as the address and uses the rest only as a check. "ffffffff80010000"
// gives 0x80010000, while "0000000080010000" is refused because its top bit calls for 'f' digits.
// address may already be set when the result is false.
bool gdb_address(const std::string &text, uint32_t &address) {
  if (text.size() <= 8) return gdb_hex_number(text, address);
  if (text.size() > 16 || !gdb_hex_number(text.substr(text.size() - 8), address)) return false;
  // The digits above the low 32 bits: all 'f' for an address with its top
  // bit set, or all '0'.
  const char fill = address & 0x80000000u ? 'f' : '0';
  for (size_t i = 0; i + 8 < text.size(); ++i)
    if (text[i] != fill && !(fill == 'f' && text[i] == 'F')) return false;
  return true;
}

std::vector<std::string> gdb_session::answer(const std::string &p) {
  // One empty string is a packet with no payload, whereas the empty list returned for 'k' sends no
  // packet at all.
  if (p.empty()) return {""};
  switch (p[0]) {
    case '?':
      return {stop_reply()};
    case 'g':
      return {p.size() == 1 ? registers() : MALFORMED};
    case 'G':
      return {set_registers(p.substr(1))};
    case 'p':
      return {register_value(p.substr(1))};
    case 'P':
      return {set_register(p.substr(1))};
    case 'm':
      return {read_memory(p.substr(1))};
    case 'M':
      return {write_memory(p.substr(1), false)};
    case 'X':
      return {write_memory(p.substr(1), true)};
    case 'c':
      return {continue_at(p.substr(1))};
    case 'H':
      return {OK};  // one thread: any is it
    case 'T':
      return {OK};
    case 'k':
      ended_ = true;
      return {};
    case 'D':
      ended_ = true;
      return {OK};
    case 'Z':
      // An empty reply would have GDB write break instructions into
      // memory instead.
      std::fputs(
          "cartlink gdb: breakpoints and watchpoints are refused: the cartridge cannot stop the "
          "PSX.\n",
          stderr);
      return {REFUSED};
    case 'C':
      std::fputs("cartlink gdb: continue with a signal is refused: the PSX takes no signals.\n",
                 stderr);
      return {REFUSED};
    case 's':
    case 'S':
    case 'i':
    case 'I':
      std::fputs("cartlink gdb: steps are refused: the cartridge cannot stop the PSX.\n", stderr);
      return {REFUSED};
    case 'z':
      return {OK};  // nothing was ever set
    default:
      break;
  }
  if (starts_with(p, "qSupported")) return {supported()};
  if (p == "qAttached") return {"1"};
  if (p == "QStartNoAckMode") {
    // This only records the request. receive() drops the acknowledgements after this packet has
    // had its own '+' and reply.
    no_ack_ = true;
    return {OK};
  }
  if (starts_with(p, "qRcmd,")) return monitor(p.substr(6));
  if (starts_with(p, "vKill")) {
    ended_ = true;
    return {OK};
  }
  // This test must come before the general "vCont;" one below, which would refuse the continue as
  // a step.
  if (starts_with(p, "vCont;c")) return {continue_at("")};
  if (starts_with(p, "vCont;")) {
    std::fputs("cartlink gdb: steps are refused: the cartridge cannot stop the PSX.\n", stderr);
    return {REFUSED};
  }
  // vMustReplyEmpty and everything else this server does not have.
  return {""};
}

std::string gdb_session::stop_reply() const {
  char text[32];
  // Signal 05 is SIGTRAP, and pc's number 37 prints as 25, so a pc of 0x80010000 gives
  // "T0525:00000180;".
  std::snprintf(text, sizeof text, "T05%02x:%s;", GDB_MIPS_PC, word_hex(pc_).c_str());
  return text;
}

std::string gdb_session::registers() const {
  std::string out;
  for (unsigned i = 0; i < GDB_MIPS_REGISTERS; ++i)
    out += i == GDB_MIPS_PC ? word_hex(pc_) : UNAVAILABLE;
  return out;
}

std::string gdb_session::register_value(const std::string &args) const {
  uint32_t n = 0;
  // Register numbers arrive in hexadecimal, so pc is asked for as "25". Any other number that
  // parses gets the unavailable mark, not an error.
  if (!gdb_hex_number(args, n)) return MALFORMED;
  return n == GDB_MIPS_PC ? word_hex(pc_) : UNAVAILABLE;
}

std::string gdb_session::set_register(const std::string &args) {
  const size_t eq = args.find('=');
  uint32_t n = 0, value = 0;
  if (eq == std::string::npos || !gdb_hex_number(args.substr(0, eq), n)) return MALFORMED;
  // Other registers are refused before their value is looked at, so the value's form matters for
  // pc alone.
  if (n != GDB_MIPS_PC) {
    std::fprintf(stderr,
                 "cartlink gdb: register %u cannot be set: the cartridge reaches memory only; pc "
                 "is where continue starts the program.\n",
                 n);
    return REFUSED;
  }
  if (!word_value(args.substr(eq + 1), value)) return MALFORMED;
  pc_ = value;
  return OK;
}

std::string gdb_session::set_registers(const std::string &args) {
  // 38 registers of 8 digits make at least 304 characters, with pc at 296 to 303.
  if (args.size() < GDB_MIPS_REGISTERS * 8) return MALFORMED;
  uint32_t value = 0;
  if (!word_value(args.substr(GDB_MIPS_PC * 8, 8), value)) return MALFORMED;
  // Every other register must stay as GDB was told it is: unavailable.
  for (size_t i = 0; i < args.size(); ++i)
    if ((i < GDB_MIPS_PC * 8 || i >= GDB_MIPS_PC * 8 + 8) && args[i] != 'x') {
      std::fprintf(stderr,
                   "cartlink gdb: registers other than pc cannot be set: the cartridge reaches "
                   "memory only.\n");
      return REFUSED;
    }
  // Set only once the whole list has passed, so a refused packet leaves pc as it was.
  pc_ = value;
  return OK;
}

std::string gdb_session::read_memory(const std::string &args) {
  uint32_t address = 0, length = 0;
  if (!address_and_length(args, address, length)) return MALFORMED;
  if (length == 0) return "";
  // The reply is two hex digits a byte, within the packet size offered.
  if (length > GDB_PACKET_SIZE / 2 || length > 0x100000000ull - address) return MALFORMED;
  std::vector<uint8_t> bytes(length);
  if (!target_.read(address, bytes.data(), bytes.size())) return FAILED;
  return gdb_hex(bytes.data(), bytes.size());
}

std::string gdb_session::write_memory(const std::string &args, bool binary) {
  // The first colon ends the header. Binary data may hold more colons, and those stay part of the
  // data.
  const size_t colon = args.find(':');
  uint32_t address = 0, length = 0;
  if (colon == std::string::npos || !address_and_length(args.substr(0, colon), address, length))
    return MALFORMED;
  std::vector<uint8_t> bytes;
  const char *data = args.data() + colon + 1;
  const size_t size = args.size() - colon - 1;
  // LENGTH counts decoded bytes, so it is compared after decoding: an escaped '#' takes two
  // characters in the packet but counts as one.
  if (!(binary ? gdb_unescape(data, size, bytes) : gdb_unhex(data, size, bytes)) ||
      bytes.size() != length || length > 0x100000000ull - address)
    return MALFORMED;
  if (length == 0) return OK;  // GDB's probe for 'X'
  return target_.write(address, bytes.data(), bytes.size(), force_) ? OK : REFUSED;
}

std::string gdb_session::continue_at(const std::string &args) {
  uint32_t address = pc_;
  // Parsing goes into a local, since gdb_address can write to its output and still fail. pc_
  // follows only after the target has started the program, so stop replies keep the last address
  // that worked.
  if (!args.empty() && !gdb_address(args, address)) return MALFORMED;
  if (!target_.start(address)) return REFUSED;
  pc_ = address;
  // The cartridge cannot stop the program, and GDB waits for a stop reply
  // before it sends anything else: the reply comes at once.
  return stop_reply();
}

std::vector<std::string> gdb_session::monitor(const std::string &hex) {
  std::vector<uint8_t> bytes;
  // GDB sends the command text as hex digits, which are decoded before it is split at white space.
  if (!gdb_unhex(hex.data(), hex.size(), bytes)) return {MALFORMED};
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);

  std::string text;
  bool ok = true;
  if (words.empty() || (words.size() == 1 && words[0] == "help")) {
    text = MONITOR_HELP;
  } else if (words.size() == 1 && words[0] == "status") {
    ok = target_.status(text);
  } else if (words.size() == 3 && words[0] == "rom" && words[1] == "backup") {
    ok = target_.rom_backup(words[2], text);
  } else if (words.size() == 2 && words[0] == "force" && (words[1] == "on" || words[1] == "off")) {
    force_ = words[1] == "on";
    text = force_ ? "Force on: writes that cartlink put refuses go through (the reflash tool, RAM "
                    "mirrors, the kernel's RAM).\n"
                  : "Force off: writes that cartlink put refuses are refused.\n";
  } else {
    // Quoted in part where long, so that the reply fits a packet as well.
    constexpr size_t QUOTED = 64;
    // Built from the raw bytes, not from the split words, so the quote keeps the spacing the user
    // typed.
    const std::string command(bytes.begin(), bytes.end());
    text = "Unknown monitor command \"" +
           (command.size() > QUOTED ? command.substr(0, QUOTED) + "..." : command) +
           "\" (monitor help lists them).\n";
    ok = false;
  }
  std::vector<std::string> out;
  // The text goes out even when the command failed, ahead of the final result, because GDB stops
  // waiting for output once it has OK or an error.
  if (!text.empty()) out.push_back("O" + gdb_hex(text));
  out.push_back(ok ? OK : FAILED);
  return out;
}

std::string gdb_connection::receive(const uint8_t *data, size_t size) {
  std::string out;
  // The loop stops as soon as a packet ends the session, so bytes after 'k' or 'D' in the same
  // buffer are ignored. A frame split over two calls is carried on by decoder_.
  for (size_t i = 0; i < size && !ended(); ++i) {
    gdb_event event;
    if (!decoder_.feed(data[i], &event)) continue;
    switch (event.what) {
      case gdb_event::ack:
        break;
      case gdb_event::nak:
        // Before the first reply last_ is empty, so a '-' then adds nothing.
        if (acks_) out += last_;
        break;
      case gdb_event::bad_checksum:
        // In no-ack mode a damaged frame gets no response.
        if (acks_) out += '-';
        break;
      case gdb_event::oversized:
        // Taken whole, but too long to act on.
        if (acks_) out += '+';
        reply(MALFORMED, out);
        break;
      case gdb_event::interrupt:
        // No '+' goes first, because the interrupt is a bare byte and not a packet to acknowledge.
        reply(session_.interrupt(), out);
        break;
      case gdb_event::packet:
        if (acks_) out += '+';
        for (const std::string &r : session_.answer(event.payload)) reply(r, out);
        // This comes after the replies, and acks_ is not set back to true during the connection.
        if (session_.no_ack_asked()) acks_ = false;
        break;
    }
  }
  return out;
}

void gdb_connection::reply(const std::string &payload, std::string &out) {
  // The complete frame is kept, checksum included, so a resend is the same bytes without asking
  // the session again, which could repeat a write or a start.
  last_ = gdb_frame(payload);
  out += last_;
}
