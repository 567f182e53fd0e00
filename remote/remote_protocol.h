// SPDX-License-Identifier: GPL-2.0-or-later
// The messages of the remote protocol (docs/remote.md), as one struct whose
// fields each tag uses a few of, encoded and decoded by the tag's layout.
// What the other side sends is untrusted: decoding checks every length and
// value, and a message that does not fill its frame exactly is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t REMOTE_VERSION = 1;
// A frame's body (tag and fields) is at most this long.
constexpr uint32_t REMOTE_MESSAGE_LIMIT = 1u << 20;
constexpr uint32_t REMOTE_TEXT_LIMIT = 65536;
constexpr uint32_t REMOTE_WORD_LIMIT = 64;
// The most a G asks for, and the most data one D carries: a D of this many
// bytes fits a frame with room to spare.
constexpr uint32_t REMOTE_READ_LIMIT = 1048000;
// The most one B carries of a GDB session's bytes.
constexpr uint32_t REMOTE_STREAM_LIMIT = 65536;

// Who sends a message: the two sides share some tags (H, D, Q) with their
// own fields.
enum class remote_side { server, client };

// The tags (docs/remote.md). From the server:
constexpr char REMOTE_HELLO = 'H';
constexpr char REMOTE_OUTPUT = 'O';
constexpr char REMOTE_PROGRESS = 'P';
constexpr char REMOTE_OPEN_INPUT = 'F';
constexpr char REMOTE_READ_INPUT = 'G';
constexpr char REMOTE_STAT = 'S';
constexpr char REMOTE_OPEN_OUTPUT = 'W';
constexpr char REMOTE_OPEN_LOG = 'A';
constexpr char REMOTE_DATA = 'D';
constexpr char REMOTE_COMMIT = 'C';
constexpr char REMOTE_CLOSE = 'X';
constexpr char REMOTE_RESULT = 'E';
constexpr char REMOTE_QUIT = 'Q';
// gdb --stdio: T opens the GDB session's stream; then B carries its bytes
// each way (from the client, empty: GDB's side has ended).
constexpr char REMOTE_STREAM_OPEN = 'T';
constexpr char REMOTE_STREAM = 'B';
// From the client (and H, Q):
constexpr char REMOTE_REQUEST = 'R';
constexpr char REMOTE_INPUT_OPENED = 'f';
constexpr char REMOTE_INPUT_READ = 'g';
constexpr char REMOTE_STAT_RESULT = 's';
constexpr char REMOTE_OUTPUT_OPENED = 'w';
constexpr char REMOTE_COMMITTED = 'c';
constexpr char REMOTE_STOP = 'K';

// The events of P.
constexpr uint8_t PROGRESS_START = 's';
constexpr uint8_t PROGRESS_ADD = 'a';
constexpr uint8_t PROGRESS_CLEAR = 'c';
constexpr uint8_t PROGRESS_END = 'e';
constexpr uint8_t PROGRESS_WAIT = 'w';
constexpr uint8_t PROGRESS_WAIT_END = 'x';

// R's flags.
constexpr uint32_t REQUEST_PROGRESS = 1;

struct remote_message {
  char tag = 0;
  uint32_t id = 0;                 // F G S W A D C X f g s w c
  uint32_t number = 0;             // H version, R flags, G max, K signal, s mode, P-s known
  int32_t status = 0;              // E exit status; f g s w c the error (errno)
  uint8_t small = 0;               // H port, O stream, P event, S follow, f regular
  uint64_t size = 0;               // W reserve, f size, s size, P-s total, P-a bytes
  uint64_t device = 0;             // s
  uint64_t inode = 0;              // s
  std::string text;                // H program, F S W A path, Q reason, R label, P-w what
  std::string device_text;         // H (server): the fixed device
  std::string allowed;             // H (server): the allowed classes
  std::vector<std::string> words;  // R
  std::vector<uint8_t> data;       // O D g B
};

// The frame of m as from sends it: the length, the tag, the fields.
std::vector<uint8_t> remote_encode(const remote_message &m, remote_side from);

// Decodes the body of one frame (tag and fields) that from sent. False,
// with a one-line reason, when the tag is not one from sends, a field runs
// past the end or the fields leave bytes over, a text is too long or holds
// a NUL, or a value is out of its range.
bool remote_decode(const uint8_t *body, size_t size, remote_side from, remote_message &m,
                   std::string &problem);

// A message with just its tag (and the text of Q).
remote_message remote_simple(char tag, std::string text = "");
