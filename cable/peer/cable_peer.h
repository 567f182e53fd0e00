// SPDX-License-Identifier: GPL-2.0-or-later
// The far end of a parallel-port cable, seen at the register level: it sees
// each write of the data and control registers, and answers each status read.
// This is exactly what the virtual cable carries ('D' v, 'C' v, 'S').
// Time on the cable is counted in status reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class cable_peer {
public:
  virtual ~cable_peer() = default;
  virtual void on_data(uint8_t value) = 0;
  virtual void on_control(uint8_t value) = 0;
  // The status register as the PC reads it (bit 3 handshake, bits 4-7 the
  // reply nibble with bit 7 inverted).
  virtual uint8_t on_status_read() = 0;
  // A peer that wants the connection closed (an injected hang-up) says so
  // here; the server then closes it.
  virtual bool wants_hangup() const { return false; }
  // A peer on which the server may run guarded batches for a tool that asks
  // (cable_protocol.h); otherwise the server speaks the byte protocol alone.
  virtual bool runs_batches() const { return false; }
  // And batches of several block frames, for a tool that asks for them too.
  virtual bool runs_frame_batches() const { return runs_batches(); }
  // Called by a server when a tool connects and when its connection ends.
  virtual void on_connect() {}
  virtual void on_disconnect() {}
  // Around each run of messages the server hands over at once (what one
  // read from the tool brought): a peer that shares its state with another
  // thread may hold its lock for the run rather than for each message.
  virtual void messages_begin() {}
  virtual void messages_end() {}
  // Makes a guarded batch and appends its answer (cable_batch.h); a peer
  // that wraps another may hand it on whole.
  virtual bool run_batch(const uint8_t *ops, size_t size, std::vector<uint8_t> &answer,
                         std::string *error);
};
