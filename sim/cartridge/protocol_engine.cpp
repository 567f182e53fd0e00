// SPDX-License-Identifier: GPL-2.0-or-later
#include "protocol_engine.h"

// Pairs nibbles into bytes while the current phase's handler picks the replies and the next phase.
// A byte's first nibble fetches the planned high half, its second the final low half; a lone
// nibble skips the pairing.
void protocol_engine::reset() {
  phase_ = protocol_phase::boundary;
  have_high_ = false;
  context_.probes_refused = 0;
  context_.fallback.start_over();
  context_.blocks = 0;
}

engine_reply protocol_engine::exchange(uint8_t nibble) {
  nibble &= 0x0F;
  phase_handler &handler = phases_[phase_];
  if (!have_high_) {
    if (const int reply = handler.lone_nibble(nibble, phase_); reply != phase_handler::NOT_LONE)
      return {static_cast<uint8_t>(reply), false, 0};
    high_ = nibble;
    have_high_ = true;
    planned_ = handler.plan(nibble);
    return {static_cast<uint8_t>(planned_ >> 4), false, handler.extra_reads()};
  }
  have_high_ = false;
  const uint8_t byte = static_cast<uint8_t>((high_ << 4) | nibble);
  const uint8_t reply = handler.finish(byte, planned_);
  // Runs after finish, since it may change the state that the reply is computed from.
  handler.take(byte, phase_);
  return {static_cast<uint8_t>(reply & 0x0F), true, 0};
}
