// SPDX-License-Identifier: GPL-2.0-or-later
#include "cartridge_mode.h"

#include <cstdio>

#include "cartlink.h"

namespace {

// Puts the cartridge's mode byte into words and decides from it whether a job may go on. wake_for
// first runs wake_cartridge, which connects and then asks for the mode, and only then judges the
// byte against the side the job needs. Both word their own failures through ctx and return the
// job_result to end with. read_version_record does not connect by itself, so it belongs after a
// successful connect.
constexpr uint8_t MODE_GAME = 0x02;

}  // namespace

const char *mode_name(uint8_t mode) {
  switch (mode) {
    case CART_MODE_REFLASH:
      return "reflash";
    case CART_MODE_NO_GAME:
      return "no-game";
    case MODE_GAME:
      return "game";
    default:
      return "other";
  }
}

const char *mode_meaning(uint8_t mode) {
  switch (mode) {
    case CART_MODE_REFLASH:
      return "QNL3 reflash tool";
    case CART_MODE_NO_GAME:
      return "no game";
    case MODE_GAME:
      return "game";
    default:
      return "unknown program";
  }
}

job_result wake_cartridge(job_context &ctx, uint8_t *mode) {
  if (!ctx.refusal.empty()) {
    ctx.tell_problem(ctx.refusal);
    return job_result::file_failed;
  }
  if (cart_connect() != 0) {
    ctx.link_problem("The cartridge does not answer");
    return job_result::link_failed;
  }
  // The reply is wider than a byte so that a negative value can mean failure; it is narrowed to
  // the mode byte only after that test.
  int16_t reply = cart_query_mode();
  if (reply < 0) {
    ctx.link_problem("The cartridge stopped answering");
    return job_result::link_failed;
  }
  *mode = static_cast<uint8_t>(reply);
  return job_result::done;
}

job_result wake_for(job_context &ctx, psx_side needed, uint8_t *mode_out) {
  uint8_t mode = 0;
  if (job_result r = wake_cartridge(ctx, &mode); r != job_result::done) return r;
  if (mode_out) *mode_out = mode;
  // Added before the refusals below, so a job turned away still reports the mode it met.
  ctx.result.add("mode", static_cast<int>(mode)).add("mode_name", mode_name(mode));
  if (needed == psx_side::reflash && mode != CART_MODE_REFLASH) {
    // A program that run started has taken the reflash tool's place; so does
    // a game. Only a restart brings the tool back.
    ctx.problem(
        "This needs the QNL3 reflash tool on the PSX side; the cartridge reports mode 0x%02x "
        "(%s). Restart the PSX into the reflash tool as the cartridge's manual says (with "
        "cartsim: --after-exec reflash, or a new cartsim run).\n",
        mode, mode_meaning(mode));
    return job_result::wrong_mode;
  }
  if (needed == psx_side::game && mode == CART_MODE_NO_GAME) {
    ctx.problem(
        "This needs a game running on the PSX; the cartridge reports mode 0x01 (no game).\n");
    return job_result::wrong_mode;
  }
  // The link is woken again before the work itself, as every tool does.
  if (cart_connect() != 0) {
    ctx.link_problem("The cartridge stopped answering");
    return job_result::link_failed;
  }
  return job_result::done;
}

bool read_version_record(job_context &ctx, version_record *record) {
  uint8_t bytes[4 + 256];
  bool damaged = false;
  const int16_t length = cart_read_version_ex(bytes, sizeof bytes, &damaged);
  // The length is tested before the subtraction below: with fewer than 4 bytes, length - 4 would
  // become a huge size_t.
  if (length < 4 || damaged) return false;
  char leading[16];
  std::snprintf(leading, sizeof leading, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2],
                bytes[3]);
  record->leading = leading;
  // The length ends the text, not a zero byte: a record of 10 bytes gives 6 characters, zeros
  // among them included.
  record->text.assign(reinterpret_cast<const char *>(bytes + 4), static_cast<size_t>(length - 4));
  ctx.result.add("version", record->leading).add("version_text", record->text);
  return true;
}
