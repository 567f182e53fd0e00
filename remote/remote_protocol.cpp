// SPDX-License-Identifier: GPL-2.0-or-later
#include "remote_protocol.h"

#include <cstring>

namespace {

// The fields of each message, in order, one letter each:
//   1 small (u8)   k number (u8)   n number (u32)   i id (u32)   e status (i32)
//   8 size (u64)   4 size (u32)     d device (u64)   o inode (u64)
//   t text   v device_text   a allowed   W words (u32 count, texts)
//   b data (the rest of the message)
// P adds the fields of its event after its event byte.
struct layout {
  char tag;
  const char *fields;
};

const layout server_layouts[] = {
    {REMOTE_HELLO, "nt1va"},     {REMOTE_OUTPUT, "1b"},     {REMOTE_PROGRESS, "1"},
    {REMOTE_OPEN_INPUT, "it"},   {REMOTE_READ_INPUT, "in"}, {REMOTE_STAT, "it1"},
    {REMOTE_OPEN_OUTPUT, "it8"}, {REMOTE_OPEN_LOG, "it"},   {REMOTE_DATA, "ib"},
    {REMOTE_COMMIT, "i"},        {REMOTE_CLOSE, "i"},       {REMOTE_RESULT, "e"},
    {REMOTE_QUIT, "t"},          {REMOTE_STREAM_OPEN, ""},  {REMOTE_STREAM, "b"},
};

const layout client_layouts[] = {
    {REMOTE_HELLO, "nt"},
    {REMOTE_REQUEST, "ntW"},
    {REMOTE_INPUT_OPENED, "ie18"},
    {REMOTE_INPUT_READ, "ieb"},
    {REMOTE_STAT_RESULT, "iendo"},
    {REMOTE_OUTPUT_OPENED, "ie"},
    {REMOTE_COMMITTED, "ie"},
    {REMOTE_STOP, "n"},
    {REMOTE_QUIT, "t"},
    {REMOTE_STREAM, "b"},
};

// Keyed by the event byte, which the P layout "1" has already carried in small. These fields
// follow it directly.
const layout progress_layouts[] = {
    {PROGRESS_START, "k8"}, {PROGRESS_ADD, "4"},  {PROGRESS_CLEAR, ""},
    {PROGRESS_END, ""},     {PROGRESS_WAIT, "t"}, {PROGRESS_WAIT_END, ""},
};

// nullptr means the tag is not in the table, which differs from "", a known tag without fields
// such as T. Callers must test the pointer, not the string.
template <size_t N> const char *fields_of(const layout (&table)[N], char tag) {
  for (const layout &l : table)
    if (l.tag == tag) return l.fields;
  return nullptr;
}

const char *fields_of(remote_side from, char tag) {
  return from == remote_side::server ? fields_of(server_layouts, tag)
                                     : fields_of(client_layouts, tag);
}

// Most significant byte first, as field_reader::u32 reads it back: 300 goes out as 0, 0, 1, 44.
void put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put64(std::vector<uint8_t> &out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v >> 32));
  put32(out, static_cast<uint32_t>(v));
}

void put_text(std::vector<uint8_t> &out, const std::string &text) {
  // The count is of bytes, without a terminating NUL. The text must keep to REMOTE_TEXT_LIMIT,
  // which the decoder enforces.
  put32(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// Must stay in step with decode_fields: a letter has to write the same width, from the same
// member, as it reads there. A new letter needs a case in both.
void encode_fields(std::vector<uint8_t> &out, const char *fields, const remote_message &m) {
  for (const char *f = fields; *f; ++f) {
    switch (*f) {
      case '1':
        out.push_back(m.small);
        break;
      case 'k':
        // Shares number with 'n' but sends its low byte alone, so the value has to fit in 8 bits.
        out.push_back(static_cast<uint8_t>(m.number));
        break;
      case 'n':
        put32(out, m.number);
        break;
      case 'i':
        put32(out, m.id);
        break;
      case 'e':
        put32(out, static_cast<uint32_t>(m.status));
        break;
      case '8':
        put64(out, m.size);
        break;
      case '4':
        put32(out, static_cast<uint32_t>(m.size));
        break;
      case 'd':
        put64(out, m.device);
        break;
      case 'o':
        put64(out, m.inode);
        break;
      case 't':
        put_text(out, m.text);
        break;
      case 'v':
        put_text(out, m.device_text);
        break;
      case 'a':
        put_text(out, m.allowed);
        break;
      case 'W':
        put32(out, static_cast<uint32_t>(m.words.size()));
        for (const std::string &w : m.words) put_text(out, w);
        break;
      case 'b':
        // No count is written, since the data runs to the end of the frame. That is why 'b' can
        // only stand last in a layout.
        out.insert(out.end(), m.data.begin(), m.data.end());
        break;
    }
  }
}

// Reads the fields of one message in order; the first failure is kept.
class field_reader {
public:
  field_reader(const uint8_t *body, size_t size) : at_(body), end_(body + size) {}

  bool failed() const { return !problem_.empty(); }
  const std::string &problem() const { return problem_; }
  bool at_end() const { return at_ == end_; }

  uint8_t u8() {
    // Once a read has failed, need() keeps refusing, so the later number reads return 0 and at_
    // stays put. Callers can read on and test failed() once.
    if (!need(1)) return 0;
    return *at_++;
  }
  uint32_t u32() {
    if (!need(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | *at_++;
    return v;
  }
  uint64_t u64() {
    // The high half is read in a statement of its own because the operands of | have no fixed
    // order of evaluation, and each u32() moves at_.
    uint64_t high = u32();
    return (high << 32) | u32();
  }
  std::string text() {
    uint32_t n = u32();
    if (failed()) return "";
    // Checked before need(), so an overlong count is reported as such even when the frame is short
    // as well. The comma runs fail() and then returns the empty text.
    if (n > REMOTE_TEXT_LIMIT) return fail("a text of " + std::to_string(n) + " bytes"), "";
    if (!need(n)) return "";
    std::string out(reinterpret_cast<const char *>(at_), n);
    at_ += n;
    // A NUL would cut the text short wherever it is later used as a C string.
    if (out.find('\0') != std::string::npos) return fail("a text with a NUL byte"), "";
    return out;
  }
  std::vector<uint8_t> rest() {
    std::vector<uint8_t> out(at_, end_);
    at_ = end_;
    return out;
  }
  void fail(const std::string &why) {
    // Later failures follow from the first, so the first reason is the one worth reporting.
    if (problem_.empty()) problem_ = why;
  }

private:
  bool need(size_t n) {
    if (failed()) return false;
    // Compares with the bytes that remain instead of forming at_ + n, which could point far past
    // the buffer for a large n.
    if (static_cast<size_t>(end_ - at_) >= n) return true;
    fail("a field runs past the end of the message");
    return false;
  }

  const uint8_t *at_;
  const uint8_t *end_;
  std::string problem_;
};

void decode_fields(field_reader &in, const char *fields, remote_message &m) {
  for (const char *f = fields; *f && !in.failed(); ++f) {
    switch (*f) {
      case '1':
        m.small = in.u8();
        break;
      case 'k':
        m.number = in.u8();
        break;
      case 'n':
        m.number = in.u32();
        break;
      case 'i':
        m.id = in.u32();
        break;
      case 'e':
        // The cast restores the sign: 0xFFFFFFFF becomes -1, which check_values then refuses.
        m.status = static_cast<int32_t>(in.u32());
        break;
      case '8':
        m.size = in.u64();
        break;
      case '4':
        m.size = in.u32();
        break;
      case 'd':
        m.device = in.u64();
        break;
      case 'o':
        m.inode = in.u64();
        break;
      case 't':
        m.text = in.text();
        break;
      case 'v':
        m.device_text = in.text();
        break;
      case 'a':
        m.allowed = in.text();
        break;
      case 'W': {
        uint32_t count = in.u32();
        // Tested before the loop, so the count cannot drive more than REMOTE_WORD_LIMIT reads. The
        // break leaves just the switch; the failure recorded by fail() ends the outer loop.
        if (count > REMOTE_WORD_LIMIT) {
          in.fail("a request of " + std::to_string(count) + " words");
          break;
        }
        for (uint32_t i = 0; i < count && !in.failed(); ++i) m.words.push_back(in.text());
        break;
      }
      case 'b':
        m.data = in.rest();
        break;
    }
  }
}

std::string tag_name(char tag) {
  const unsigned char c = static_cast<unsigned char>(tag);
  // Visible ASCII is shown quoted, as 'H'. Space, control bytes and bytes from 0x7F up are shown
  // in hex, such as 0x1b, so that the reason stays on one readable line.
  if (c > 0x20 && c < 0x7F) return std::string("'") + tag + "'";
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", c);
  return text;
}

// The values each field may take, beyond its size.
std::string check_values(const remote_message &m, remote_side from) {
  // strchr also finds the string's closing NUL, so a tag of 0 would match without the last test.
  const bool is_error_reply =
      from == remote_side::client && std::strchr("fgswc", m.tag) != nullptr && m.tag != 0;
  if (is_error_reply && (m.status < 0 || m.status > 4095))
    return "an error number " + std::to_string(m.status);
  switch (m.tag) {
    case REMOTE_HELLO:
      if (from == remote_side::server && m.small > 4) return "a port " + std::to_string(m.small);
      break;
    case REMOTE_OUTPUT:
      if (m.small != 1 && m.small != 2) return "an output stream " + std::to_string(m.small);
      break;
    case REMOTE_PROGRESS:
      // number is filled by the start event alone; for other events it still holds its default of
      // 0.
      if (m.small == PROGRESS_START && m.number > 1)
        return "a known flag " + std::to_string(m.number);
      break;
    case REMOTE_READ_INPUT:
      if (m.number == 0 || m.number > REMOTE_READ_LIMIT)
        return "a read of " + std::to_string(m.number) + " bytes";
      break;
    case REMOTE_STAT:
      if (m.small > 1) return "a stat follow flag " + std::to_string(m.small);
      break;
    case REMOTE_INPUT_OPENED:
      if (m.small > 1) return "a regular flag " + std::to_string(m.small);
      break;
    case REMOTE_INPUT_READ:
      if (m.data.size() > REMOTE_READ_LIMIT) return "a read of " + std::to_string(m.data.size());
      break;
    case REMOTE_STREAM:
      if (m.data.size() > REMOTE_STREAM_LIMIT)
        return "a stream of " + std::to_string(m.data.size()) + " bytes";
      break;
    case REMOTE_STOP:
      if (m.number != 1 && m.number != 2 && m.number != 15)
        return "a stop by signal " + std::to_string(m.number);
      break;
    case REMOTE_RESULT:
      if (m.status < 0 || m.status > 255) return "an exit status " + std::to_string(m.status);
      break;
  }
  return "";
}

}  // namespace

std::vector<uint8_t> remote_encode(const remote_message &m, remote_side from) {
  std::vector<uint8_t> out;
  out.reserve(64 + m.data.size());
  // These four bytes hold the place of the length and are overwritten at the end.
  put32(out, 0);  // the length, once known
  out.push_back(static_cast<uint8_t>(m.tag));
  if (const char *fields = fields_of(from, m.tag)) encode_fields(out, fields, m);
  // P takes a second layout, chosen by its event. PROGRESS_ADD with size 300 gives the body P, a,
  // 0, 0, 1, 44.
  if (m.tag == REMOTE_PROGRESS && from == remote_side::server)
    if (const char *fields = fields_of(progress_layouts, static_cast<char>(m.small)))
      encode_fields(out, fields, m);
  // The length does not count its own four bytes: that P frame is 10 bytes long and carries the
  // length 6.
  const uint32_t length = static_cast<uint32_t>(out.size() - 4);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  return out;
}

bool remote_decode(const uint8_t *body, size_t size, remote_side from, remote_message &m,
                   std::string &problem) {
  // Clears what an earlier message left in m, since a layout fills just some members. On failure m
  // may be partly filled.
  m = remote_message{};
  // An empty body must be refused before body[0] is read.
  if (size == 0 || size > REMOTE_MESSAGE_LIMIT) {
    problem = "a message of " + std::to_string(size) + " bytes";
    return false;
  }
  m.tag = static_cast<char>(body[0]);
  const char *fields = fields_of(from, m.tag);
  if (!fields) {
    problem = "an unknown message " + tag_name(m.tag);
    return false;
  }
  field_reader in(body + 1, size - 1);
  decode_fields(in, fields, m);
  // The event byte is known only after the first pass, so the same reader goes on from there with
  // the event's own layout.
  if (m.tag == REMOTE_PROGRESS && from == remote_side::server && !in.failed()) {
    const char *event = fields_of(progress_layouts, static_cast<char>(m.small));
    if (!event)
      in.fail("an unknown progress event " + tag_name(static_cast<char>(m.small)));
    else
      decode_fields(in, event, m);
  }
  // Leftover bytes mean the two sides disagree about the layout, so the message is refused rather
  // than its tail ignored.
  if (!in.failed() && !in.at_end()) in.fail("bytes left over after the fields");
  // Values are checked only after every field was read; otherwise a G cut short would be reported
  // as a read of 0 bytes, its default.
  std::string value_problem = in.failed() ? "" : check_values(m, from);
  if (in.failed() || !value_problem.empty()) {
    problem = tag_name(m.tag) + " message with " + (in.failed() ? in.problem() : value_problem);
    return false;
  }
  return true;
}

remote_message remote_simple(char tag, std::string text) {
  remote_message m;
  m.tag = tag;
  // The text goes out only if the tag's layout has a 't'.
  m.text = std::move(text);
  return m;
}
