// SPDX-License-Identifier: GPL-2.0-or-later
#include "emulated_cartridge.h"

#include <utility>

namespace {
constexpr uint8_t STROBE = 0x10;
}

emulated_cartridge::emulated_cartridge(cartridge_config config, cartridge_state state)
    : config_(std::move(config)), state_(std::move(state)), engine_(state_, config_, log_) {
  reset_connection();
}

void emulated_cartridge::reset_connection() {
  engine_.reset();
  line_.reset();
  data_ = 0;
  exchanges_ = 0;
  bytes_ = 0;
  answering_ = false;
  answer_completes_byte_ = false;
  stalled_ = config_.faults.stall_after == 0u;
  stall_logged_ = false;
  hangup_ = config_.faults.hangup_after == 0u;
  freeze_ = false;
}

void emulated_cartridge::on_connect() {
  reset_connection();
  if (hangup_) log_.add("hangup");
  notify();
}

void emulated_cartridge::on_disconnect() { log_.add("disconnect data=%02x", data_); }

void emulated_cartridge::on_control(uint8_t) {}

void emulated_cartridge::on_data(uint8_t value) {
  const bool was_high = data_ & STROBE;
  const bool now_high = value & STROBE;
  data_ = value;
  if (!was_high && now_high)
    strobe_rise(value & 0x0F);
  else if (was_high && !now_high)
    strobe_fall();
  notify();
}

void emulated_cartridge::strobe_rise(uint8_t nibble) {
  const uint32_t exchange = exchanges_++;
  answering_ = false;
  if (state_.halted) return;
  if (stalled_) {
    if (!stall_logged_) log_.add("stall");
    stall_logged_ = true;
    return;
  }
  const uint32_t blocks_before = engine_.blocks();
  const engine_reply reply = engine_.exchange(nibble);
  const std::optional<uint32_t> &freeze = config_.faults.freeze_at_block;
  if (freeze && engine_.blocks() != blocks_before && engine_.blocks() == *freeze + 1) {
    freeze_ = true;
    log_.add("freeze");
  }
  answer_late_ = late_reads_for(config_.faults, exchange, engine_.blocks());
  answer_completes_byte_ = reply.completes_byte;
  answering_ = true;
  line_.raise(reply.nibble, uint64_t{answer_late_} + reply.extra_reads);
}

void emulated_cartridge::strobe_fall() {
  if (!answering_) return;
  answering_ = false;
  // A late cartridge is late with its answer; it lets go of the line as soon
  // as the strobe falls (after the answer, if that is still to come). The
  // wake-up probe offers its nibble without an idle check, so a line that
  // stayed up would hand it the previous exchange's reply.
  line_.lower(0);
  if (!answer_completes_byte_) return;
  ++bytes_;
  const cartridge_faults &f = config_.faults;
  if (f.stall_after && bytes_ == *f.stall_after) stalled_ = true;
  if (f.hangup_after && bytes_ == *f.hangup_after && !hangup_) {
    hangup_ = true;
    log_.add("hangup");
  }
}

uint8_t emulated_cartridge::on_status_read() {
  const uint8_t status = line_.read();
  if (status != last_status_) notify();
  return status;
}

void emulated_cartridge::notify() {
  const uint8_t status = line_.shown();
  if (observer_) tell_observer(status);
  last_status_ = status;
}

// Out of line: a call through std::function takes its arguments' addresses,
// which would cost every notify a fake stack frame under AddressSanitizer.
[[gnu::noinline]] void emulated_cartridge::tell_observer(uint8_t status) {
  observer_(line_.reads(), data_, status);
}
