// SPDX-License-Identifier: GPL-2.0-or-later
// A way to reach one parallel port's registers: a real port, the virtual
// cable, or a test double. The nibble link never sees this; it goes through
// the I/O functions of port_io.h, which route each access to a backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct batch_replay;

// Register offsets from a port's base address.
constexpr unsigned PORT_DATA = 0;
constexpr unsigned PORT_STATUS = 1;
constexpr unsigned PORT_CONTROL = 2;

class port_backend {
public:
  virtual ~port_backend() = default;
  // Writes the data (offset 0) or control (offset 2) register.
  virtual void write_register(unsigned offset, uint8_t value) = 0;
  // Reads the status register, as a PC reads it (bit 7 inverted Busy).
  virtual uint8_t read_status() = 0;
  // True once the far end is gone for good (a closed cable): a wait without a
  // budget must not go on for ever then.
  virtual bool unplugged() const { return false; }
  // Sends anything written but not yet delivered (the virtual cable batches
  // writes with the next status read).
  virtual void flush() {}
  // What the port is, for messages and results: a device file, or a name
  // with its raw I/O address; "" lets the port table say it from the value.
  virtual std::string device() const { return {}; }
  // How it is reached: "ppdev", "raw_io"; "" lets the port table say it.
  virtual const char *kind() const { return ""; }
  // Why the port stopped serving once it was open (another program has
  // it: "LPT1: cannot open unix:PATH: in use by another program, ..."), or
  // nullptr while it serves.
  virtual const char *problem() const { return nullptr; }

  // Guarded batches (port_batch.h), for backends whose far end can run them.
  virtual bool offers_batches() const { return false; }
  // Has the far end make the operations; true when it did (all or up to a
  // stop point). The accesses that follow, the same operations, are then
  // answered from what it did: reads with its values, writes already made;
  // once those run out, every access is live again.
  virtual bool run_batch(const uint8_t *ops, size_t size) {
    (void)ops;
    (void)size;
    return false;
  }
  // Drops what is left of a batch's answers: from here on, every access is
  // live (the link stopped following the batch, as on a stop request).
  virtual void end_batch() {}
  // The answers of the batch run last, for a caller that answers the
  // replay's accesses itself (port_batch.h); nullptr: every access goes
  // through read_status and write_register.
  virtual batch_replay *replay() { return nullptr; }
  // How many block frames the far end makes in one batch: 1, or more where
  // it runs the operations that stop it after a block gone wrong.
  virtual int frames_per_batch() const { return 1; }
  // Whether answers of the batch are left (the far end went on past the
  // accesses answered so far); *cut_short tells whether it stopped before
  // the batch's last operation.
  virtual bool batch_left(bool *cut_short) const {
    *cut_short = false;
    return false;
  }
  // Between two frames of one batch: parked, the answers left wait and every
  // access is live; taken up again, they answer the next frame's accesses.
  virtual void park_batch(bool parked) { (void)parked; }
};
