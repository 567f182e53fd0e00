// SPDX-License-Identifier: GPL-2.0-or-later
// The platform layer's port functions. The nibble link reads and writes a
// byte at an I/O address, reads the LPT base-address table (port_table_word),
// asks whether a port is gone and runs guarded batches; the front ends
// choose an entry's value, ask what it turned into or why it is absent; tests
// and in-process peers install a backend and reset the table. Behind them
// is the port table that stands in for the PC BIOS data area.
//
// Port table entry n (1..4) comes from the environment variable CARTLINK_LPTn:
//   unix:PATH      the virtual cable to a peer listening at PATH
//   parport:NAME   a real port (parport0 or /dev/parport0)
//   /dev/...       a device path, as parport:/dev/...
//   empty          no port
// Without the variable, entry n is the n-th real port the system lists.
// Entries are opened the first time they are asked for. The table itself is
// a port_table (port_table.h); these functions use the program's one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "port_backend.h"

// Conventional base address of LPTn for ports that have none of their own.
uint16_t port_conventional_base(int n);

// BIOS-table word of LPTn (1..4): its base address, 0 when absent. Opens the
// port on first use.
uint16_t port_table_word(int n);

// One-line reason why LPTn is absent, or nullptr.
const char *port_table_problem(int n);

// What LPTn is once open, and how it is reached ("cable", "ppdev",
// "raw_io"); "" while it is not open (port_table.h).
std::string port_table_device(int n);
std::string port_table_kind(int n);

// The value LPTn takes in place of CARTLINK_LPTn, as the variable's (the
// command line's --device). Before the entry is first used.
void port_table_choose(int n, const std::string &value);

// Byte-wide I/O at an absolute address; an address that belongs to no open
// port reads 0xFF and ignores writes.
uint8_t port_inb(uint16_t address);
void port_outb(uint16_t address, uint8_t value);

// True when the port at this base can never answer again.
bool port_unplugged(uint16_t base);

// Guarded batches (port_batch.h) on the port at this base: whether it offers
// them, having it run one (false: it did not, every access stays live), and
// dropping what is left of a batch's answers.
bool port_batch_offered(uint16_t base);
bool port_batch_run(uint16_t base, const uint8_t *ops, size_t size);
void port_batch_end(uint16_t base);
// The answers of the batch the port at this base ran last, for the link to
// answer the replay's accesses from; nullptr where every access must reach
// the port's backend (a traced port, a backend that keeps them to itself).
batch_replay *port_batch_replay(uint16_t base);
// Batches of several frames on the port at this base: how many frames one
// may hold (1 where the far end runs one at a time), whether answers of the
// last batch are left (and whether the far end stopped early), and parking
// them between two frames (port_backend.h).
int port_batch_frames(uint16_t base);
bool port_batch_left(uint16_t base, bool *cut_short);
void port_batch_park(uint16_t base, bool parked);

// Puts backend in table entry n with the given base, replacing what was there.
// Used by tests and by programs that host a peer in-process.
void port_table_install(int n, std::unique_ptr<port_backend> backend, uint16_t base);

// Closes every port (delivering pending writes) and forgets the table, so the
// next lookup reads the environment again.
void port_table_reset();
