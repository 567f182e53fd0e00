// SPDX-License-Identifier: GPL-2.0-or-later
// Inside the link library: a command's frame, from its prefix to its last
// exchange, runs to its end once begun. A cartridge left inside a frame
// takes the next command's wake-up and prefix as the rest of that frame and
// answers none of them; so a stop asked for during one (Ctrl-C, a session's
// stop request) is held until the frame is over, and ends the waits from
// there on. A second request, or a frame still under way a second later (a
// cartridge that stopped answering), lets the stop through at once.
#pragma once

void link_frame_begin();
void link_frame_end();

class whole_frame {
public:
  whole_frame() { link_frame_begin(); }
  ~whole_frame() { link_frame_end(); }
  whole_frame(const whole_frame &) = delete;
  whole_frame &operator=(const whole_frame &) = delete;
};
