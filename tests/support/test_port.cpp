// SPDX-License-Identifier: GPL-2.0-or-later
#include "test_port.h"

#include <memory>

#include "cartlink.h"
#include "port_io.h"

namespace {

// Connects the port table to a cable peer: writes to the data and control registers are traced and
// then passed to the peer, and status reads are traced with the value returned. The backend holds
// references to the test_port and the peer, so both must outlive its use.
class recording_backend : public port_backend {
public:
  recording_backend(test_port &port, cable_peer &peer) : port_(port), peer_(peer) {}

  void write_register(unsigned offset, uint8_t value) override {
    if (offset == PORT_DATA) {
      port_.trace.accesses.push_back({reg_op::data, value});
      peer_.on_data(value);
    } else if (offset == PORT_CONTROL) {
      port_.trace.accesses.push_back({reg_op::control, value});
      peer_.on_control(value);
    }
  }

  uint8_t read_status() override {
    ++reads_;
    // This read is already counted: with unplug_after_reads = 3, two reads reach the peer and the
    // third gives 0x80.
    uint8_t value = unplugged() ? 0x80 : peer_.on_status_read();
    port_.trace.accesses.push_back({reg_op::status, value});
    if (port_.after_status_read) port_.after_status_read(reads_);
    // With read_limit = 5 the sixth read requests the stop, and still returns its value.
    if (reads_ > port_.read_limit) link_request_stop();
    return value;
  }

  bool unplugged() const override {
    return port_.unplug_after_reads && reads_ >= *port_.unplug_after_reads;
  }

private:
  test_port &port_;
  cable_peer &peer_;
  size_t reads_ = 0;
};

}  // namespace

test_port::test_port() {
  link_select_port(0);
  port_table_reset();
  link_clear_stop();
}

test_port::~test_port() {
  // Done in the destructor body, while the trace and hooks the backend refers to still exist.
  link_select_port(0);
  port_table_reset();
  link_clear_stop();
}

void test_port::install(cable_peer &peer, int n, uint16_t at) {
  port_table_install(n, std::make_unique<recording_backend>(*this, peer), at);
}

void test_port::attach(cable_peer &peer) {
  install(peer);
  link_select_port(base);
  trace.clear();
}
