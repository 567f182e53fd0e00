// SPDX-License-Identifier: GPL-2.0-or-later
// cartlink: the PC side of the link to a PSX cartridge over a parallel port.
//
// Three layers in one library:
//   nibble link   - handshaken nibble, byte and word swaps on the port registers
//   connection    - wake-up, the 'G' 'T' command prefix, and the commands
//                   'e' (mode), 'f' (version), 'B' (ROM to RAM), 'U' (flash)
//   memory        - block read (0x01), block write (0x02), execute ('X')
//
// Every operation returns a signed code: data when >= 0, a link failure when
// negative. Nothing here prints or throws. The transfers allocate nothing;
// what reaches the port table does: lpt_base_address opens the port on first
// use, link_trace_end keeps the trace's closing problem as text.
#pragma once

#include <cstddef>
#include <cstdint>

// Poll budgets, counted in status-register reads; 0 waits without a limit.
constexpr uint16_t LINK_TIMEOUT_FIRST = 0x4000;
constexpr uint16_t LINK_TIMEOUT = 0x2000;

// Result code of the nibble operations while no port is selected.
constexpr int16_t LINK_NO_PORT = -10;

// PSX RAM area through which the cartridge ROM is read ('B') and programmed ('U').
constexpr uint32_t ROM_STAGING_ADDR = 0x80040000;
constexpr uint32_t ROM_IMAGE_SIZE = 0x80000;

// Mode byte of the QNL3 reflash tool, and of a PSX that runs no game.
constexpr uint8_t CART_MODE_REFLASH = 0x48;
constexpr uint8_t CART_MODE_NO_GAME = 0x01;

// I/O base of the selected port; 0 while none is selected, in which state no
// link operation touches any I/O port.
extern uint16_t link_port_base;

// ---- nibble link ----------------------------------------------------------

// Base address of LPTn (1..4) from the port table; 0 when n is out of range or
// the port is absent or could not be opened.
uint16_t lpt_base_address(int16_t n);

// One line that says why LPTn is absent (names the port, what was tried and
// why), or nullptr when the port is usable or was never asked for.
const char *lpt_port_problem(int16_t n);

// Ends the wire trace (CARTLINK_TRACE) if one is being written: one line
// that says why the trace is incomplete, or nullptr when it is complete or
// none was asked for. Later port traffic is not recorded.
const char *link_trace_end();

// Makes base the current port; returns the previous one.
uint16_t link_select_port(uint16_t base);

int16_t link_put_nibble(uint8_t nibble, uint16_t budget);
int16_t link_get_nibble(uint16_t budget);
int16_t link_probe_nibble(uint8_t nibble, uint16_t budget);
int16_t link_swap_nibble(uint8_t nibble, uint16_t budget);
int16_t link_swap_byte(uint16_t value, uint16_t budget);
int32_t link_swap_word(uint32_t value, uint16_t budget);
// link_swap_byte, where the cartridge is expected to reply `reply`: a batch
// stops after a reply nibble that differs, as the caller's logic then takes
// another way. Unbatched, the same as link_swap_byte.
int16_t link_swap_byte_expecting(uint16_t value, uint16_t budget, uint8_t reply);
// link_swap_byte for a block's data bytes and for its checksum byte: in a
// batch of several frames the far end sums the data replies and stops after
// a checksum reply that disagrees. Otherwise the same as link_swap_byte.
int16_t link_swap_byte_summed(uint16_t value, uint16_t budget);
int16_t link_swap_byte_checked(uint16_t value, uint16_t budget);

// Guarded batches, where the port offers them (the virtual cable to a peer
// that runs them): a block frame is made twice. First with
// link_batch_record() true, every register operation is queued instead of
// made, as if every handshake goes as expected; link_batch_run() has the
// port's far end make them, stopping at the first read that is not as
// expected. Then the same frame is made for real: the port answers it from
// what the far end did, access by access, and from the stop point on every
// access is live, so results, retries and traffic are those of the
// unbatched frame. link_batch_done() ends the replay.
bool link_batch_record();
void link_batch_run();
void link_batch_done();
// Several frames in one batch, where the port's far end runs the operations
// that stop it after a block gone wrong. While recording, how many frames
// one batch may hold (1: one only); a mark of the queue's size, and the cut
// back to it when what was queued since does not fit (true: it was cut).
// After a frame made for real, link_batch_park() keeps the answers left (the
// far end went on into the next queued frame; true) aside, every access
// live meanwhile; link_batch_resume() takes them up for that next frame
// (true when there are some). link_batch_cut_short(): the answers left end
// before the batch's end, inside a frame. link_batch_done() drops them.
int link_batch_frames();
size_t link_batch_mark();
bool link_batch_cut(size_t mark);
bool link_batch_park();
bool link_batch_resume();
bool link_batch_cut_short();

// The status register as it reads now, once, with the data lines idle: the
// lines the cartridge holds between commands. LINK_NO_PORT without a port.
int16_t link_read_idle_status();

// Asks every wait, bounded or not, to fail at once; inside a command's frame
// the request waits for the frame's end (whole_frame.h). Safe to call from
// a signal handler.
void link_request_stop();
bool link_stop_requested();
void link_clear_stop();

// ---- connection and simple commands ---------------------------------------

int16_t cart_connect();
int16_t cart_connect_alt();
int16_t cart_begin_command(uint8_t cmd);
int16_t cart_query_mode();
int16_t cart_read_version(uint8_t *buffer, int16_t length);
// As above; *damaged tells whether an exchange of the record failed on the
// link (the record is then returned all the same, with 0xFF or 0xFE in the
// place of each byte lost).
int16_t cart_read_version_ex(uint8_t *buffer, int16_t length, bool *damaged);
int16_t cart_rom_to_buffer();
int16_t cart_flash_from_buffer();
// As above; *refused tells whether a non-negative result is the cartridge's
// refusal of the command byte rather than its final reply.
int16_t cart_rom_to_buffer_ex(bool *refused);
int16_t cart_flash_from_buffer_ex(bool *refused);

// ---- memory transfer and execute ------------------------------------------

// 0: the block went through and the checksums agree; 1: they disagree;
// negative: link failure.
int16_t cart_read_memory(uint8_t *buffer, int16_t length, uint32_t address);
int16_t cart_write_memory(const uint8_t *buffer, int16_t length, uint32_t address);
int16_t cart_execute(uint32_t address);

// The block frames a job makes next, in order: blocks of `block` bytes (at
// most 256; the last one may be shorter) over size bytes from address, read,
// or written from data. Where the port runs batches of several frames, the
// link queues the frames that follow a block's with it, and each later call
// that is that next frame is answered from the batch; a call that is not
// (a retry, another command) is made as without a plan. data must stay as
// it is until cart_plan_end().
void cart_plan_reads(uint32_t address, uint32_t size, uint16_t block);
void cart_plan_writes(const uint8_t *data, uint32_t size, uint32_t address, uint16_t block);
void cart_plan_end();

// ---- observation -----------------------------------------------------------

// What one cartridge command did on the link, for a program that shows it.
struct link_command_report {
  // 'W' wake-up, 'e' mode, 'f' version, 'B' ROM to RAM, 'U' flash,
  // 'X' execute, 'r' block read, 'w' block write.
  char command = 0;
  uint32_t address = 0;  // the block's or the start address; 0 when none
  int32_t length = -1;   // the block's length; -1 when none
  int16_t result = 0;    // what the command returned (set once it ended)
  // Handshake figures: nibbles exchanged, status reads spent waiting, and
  // the longest single wait with its budget (0: no limit).
  uint32_t nibbles = 0;
  uint32_t status_reads = 0;
  uint32_t longest_wait = 0;
  uint16_t longest_budget = 0;
};

// Called as each command starts (done false) and ends (done true); a
// command inside another is part of it. nullptr stops the reports. The
// observer must not call the link.
using link_observer = void (*)(const link_command_report &report, bool done, void *context);
void link_set_observer(link_observer observer, void *context);
