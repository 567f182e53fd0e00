// SPDX-License-Identifier: GPL-2.0-or-later
// An emulated Quarnel 3 cartridge with the PSX behind it, seen from the far
// end of the parallel-port cable. It is driven only by writes of the data
// register and reads of the status register; time is counted in status reads.
//
// On a strobe rise (D4 0 -> 1) it takes D0-D3, works out its reply nibble and
// raises its handshake line with the reply; on a strobe fall it lowers the
// line. Faults (cartridge_faults.h) are counted per connection and restart at
// on_connect.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cable_peer.h"
#include "cartridge_config.h"
#include "cartridge_state.h"
#include "command_log.h"
#include "handshake_line.h"
#include "protocol_engine.h"

class emulated_cartridge : public cable_peer {
public:
  explicit emulated_cartridge(cartridge_config config = {},
                              cartridge_state state = fresh_cartridge_state());
  emulated_cartridge(const emulated_cartridge &) = delete;
  emulated_cartridge &operator=(const emulated_cartridge &) = delete;

  // Final, so that a batch run on the cartridge itself calls them directly.
  void on_data(uint8_t value) final;
  void on_control(uint8_t value) final;
  uint8_t on_status_read() final;
  bool wants_hangup() const final { return hangup_; }
  // True once when the freeze fault's block frame has begun (and logged
  // "freeze"): the serving program then stops itself.
  bool take_freeze() { return std::exchange(freeze_, false); }
  void on_connect() override;
  void on_disconnect() override;

  cartridge_state &state() { return state_; }
  const cartridge_state &state() const { return state_; }
  cartridge_config &config() { return config_; }

  // One line per command handled, in order (see command_log.h).
  const std::vector<std::string> &log() const { return log_.lines(); }
  void clear_log() { log_.clear(); }
  void keep_log(bool keep) { log_.keep_lines(keep); }
  void set_log_callback(std::function<void(const std::string &)> callback) {
    log_.set_callback(std::move(callback));
  }

  // Called each time 'U' has programmed the ROM.
  void set_rom_programmed_callback(std::function<void()> callback) {
    engine_.set_rom_programmed(std::move(callback));
  }

  // Called when 'X' has started a program at an address, and when a command
  // has written memory (address, length): what runs the program needs both.
  void set_executed_callback(std::function<void(uint32_t)> callback) {
    engine_.set_executed(std::move(callback));
  }
  void set_memory_written_callback(std::function<void(uint32_t, uint32_t)> callback) {
    engine_.set_memory_written(std::move(callback));
  }

  // No command is under way (the PSX's firmware is not busy with the PC).
  bool between_commands() const { return engine_.at_command_boundary(); }

  // What the commands have changed in RAM and the scratchpad since the last
  // call (see memory_map.h).
  memory_changes take_memory_changes() { return engine_.take_memory_changes(); }

  // Called whenever the data register is written or the status the PC reads
  // changes: (status reads so far, data register, status register).
  using line_observer = std::function<void(uint64_t, uint8_t, uint8_t)>;
  void set_line_observer(line_observer observer) { observer_ = std::move(observer); }

  // Status reads since construction.
  uint64_t status_reads() const { return line_.reads(); }

private:
  void reset_connection();
  void strobe_rise(uint8_t nibble);
  void strobe_fall();
  void notify();
  void tell_observer(uint8_t status);

  cartridge_config config_;
  cartridge_state state_;
  command_log log_;
  protocol_engine engine_;
  handshake_line line_;
  line_observer observer_;

  uint8_t data_ = 0;
  uint8_t last_status_ = status_byte(0, false);
  // Per connection.
  uint32_t exchanges_ = 0;
  uint32_t bytes_ = 0;
  bool answering_ = false;    // the current strobe got a reply
  uint32_t answer_late_ = 0;  // how late that exchange is
  bool answer_completes_byte_ = false;
  bool stalled_ = false;
  bool stall_logged_ = false;
  bool hangup_ = false;
  bool freeze_ = false;
};
