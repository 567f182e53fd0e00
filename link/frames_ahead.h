// SPDX-License-Identifier: GPL-2.0-or-later
// Inside the link library: block frames queued in a batch ahead of the job
// (memory.cpp), which every other command settles before its own traffic.
#pragma once

// Where the far end stopped inside a frame queued ahead that the job did
// not make, that frame is finished, so that the cartridge is between
// commands; the answers left are dropped. Inside a frame's hold.
void link_settle_frames();

// A stop request waits for the end of the frame under way.
bool link_stop_waiting();
