// SPDX-License-Identifier: GPL-2.0-or-later
// Inside the link library: block frames queued in a batch ahead of the job
// (memory.cpp), which every other command settles before its own traffic.
#pragma once

#include <cstdint>

// Where the far end stopped inside a frame queued ahead that the job did
// not make, that frame is finished, so that the cartridge is between
// commands; the answers left are dropped. Inside a frame's hold.
void link_settle_frames();

// A stop request waits for the end of the frame under way.
bool link_stop_waiting();

// Status reads the link has made (from a batch's answers or live), so that a
// frame's count is known: a batch queues no more frames than make about half
// the reads the far end may make for one batch.
extern uint32_t link_status_reads;
