// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual cable, tool side: a port backend that carries register writes
// and status reads over a Unix-domain stream socket to a peer (an emulated
// cartridge). On the wire: 'D' v and 'C' v for the data and control writes,
// 'S' for a status read, answered by exactly one byte.
//
// Writes are kept and sent together with the next 'S' (one send), so a
// status read costs one round trip. Once the connection ends or fails, the
// cable is unplugged for good: every status read shows 0x80 and writes are
// dropped.
#pragma once

#include <memory>
#include <string>

#include "port_backend.h"

// Status register of a port whose cable is unplugged: handshake line low,
// nothing on the reply lines.
constexpr uint8_t CABLE_UNPLUGGED_STATUS = 0x80;

// Whether batches are asked for: unless the environment turns them off
// (CARTLINK_CABLE_BATCHES=0). The probe is harmless to a peer without them.
bool cable_batches_asked();

// Connects to the peer listening at path. On failure returns nullptr and sets
// *error to the cause alone (e.g. "No such file or directory").
//
// A peer that serves another tool leaves the connection waiting in its
// queue. When the first status read has gone unread for PORT_CLAIM_WAIT
// (claim_deadline.h), as long as a real port waits for another program's
// claim, the cable prints in_use_line (if not empty) on stderr and is
// unplugged.
//
// With ask_batches (unless CARTLINK_CABLE_BATCHES=0), it probes the peer for
// guarded batches; a caller that forwards single register accesses has no
// use for them.
std::unique_ptr<port_backend> cable_port_connect(const std::string &path, std::string *error,
                                                 std::string in_use_line = "",
                                                 bool ask_batches = cable_batches_asked());

// A cable over an already connected stream socket, which the backend then
// owns and closes. With ask_batches, it first probes the peer for guarded
// batches (cable_protocol.h) and offers them when the peer does.
std::unique_ptr<port_backend> cable_port_adopt(int fd, std::string in_use_line = "",
                                               bool ask_batches = false);
