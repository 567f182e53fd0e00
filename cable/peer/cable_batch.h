// SPDX-License-Identifier: GPL-2.0-or-later
// The peer's side of a guarded batch (port_batch.h): the operations made one
// by one on the cable_peer, with time counted in status reads as for the
// byte protocol's messages, until the first read that is not as the tool
// expected, and the answer that tells the tool what happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cable_peer.h"

// Makes the batch's operations on peer and appends its answer (cable
// protocol: stop, writes made, runs of status values) to answer. False, with
// *error set, when ops is not a well-formed batch; nothing is made then.
bool cable_run_batch(cable_peer &peer, const uint8_t *ops, size_t size,
                     std::vector<uint8_t> &answer, std::string *error);
