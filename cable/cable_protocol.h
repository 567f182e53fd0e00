// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual cable's wire protocol, shared by its two ends: the tool side
// (cable_port) and the peer side (cartsim's cable server).
//
// The tool sends, over a Unix-domain stream socket:
//   'D' v   the data register is written with v
//   'C' v   the control register is written with v
//   'S'     the status register is read; the peer answers with one byte
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/un.h>

constexpr uint8_t CABLE_TAG_DATA = 'D';
constexpr uint8_t CABLE_TAG_CONTROL = 'C';
constexpr uint8_t CABLE_TAG_STATUS = 'S';

// Guarded batches (port_batch.h), an extension a tool asks for unless
// CARTLINK_CABLE_BATCHES=0 is set (cartsim run --no-batches sets it for its
// program), and uses only with a peer that answers the probe
// (docs/cable-protocol.md):
//   probe: 'C' 0xB4, 'C' 0x4B, 'S', answered 0xB7, then 'S', answered 0x48.
//     A peer of the byte protocol alone takes two control writes, which no
//     cartridge line follows, and two status reads, and shows its status;
//     the tool then writes control 0x00 again and speaks the byte protocol.
//   'B' lo hi OPS: a batch of lo + 256 * hi operation bytes, answered with
//     stop (1 byte, batch_stop), writes made (4 bytes, little-endian), runs
//     (4 bytes), then per run of equal status values read: the value and
//     its count (4 bytes).
constexpr const char *CABLE_BATCHES_VARIABLE = "CARTLINK_CABLE_BATCHES";
constexpr uint8_t CABLE_PROBE_CONTROL[2] = {0xB4, 0x4B};
constexpr uint8_t CABLE_PROBE_ANSWER[2] = {0xB7, 0x48};
constexpr uint8_t CABLE_TAG_BATCH = 'B';
//   Batches of several block frames, asked for by a tool whose probe was
//   answered, as its first batch: two control writes (0xB5, then 0x00
//   again). A peer that runs them makes nothing and answers
//   BATCH_FRAMES_YES with no writes and no runs; from then on its batches
//   may hold up to BATCH_FRAMES_OPS_MAX bytes and the operations of
//   several frames (port_batch.h). A peer without them makes the two
//   writes, which no cartridge line follows, and answers as for any batch.
constexpr uint8_t CABLE_FRAMES_PROBE[4] = {'C', 0xB5, 'C', 0x00};
constexpr size_t CABLE_BATCH_ANSWER_HEAD = 9;
constexpr size_t CABLE_BATCH_RUN_SIZE = 5;

// Little-endian 32-bit numbers of the batch answers.
inline void cable_put32(uint8_t *at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t cable_get32(const uint8_t *at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// The longest socket path an address holds (107 bytes on Linux).
constexpr size_t CABLE_PATH_MAX = sizeof(sockaddr_un::sun_path) - 1;

// The socket address of path. False when the path is empty or longer than
// CABLE_PATH_MAX; each end words that in its own messages.
bool cable_socket_address(const std::string &path, sockaddr_un *address);

// Sends all size bytes, in as many sends as the socket takes, without
// SIGPIPE. A send interrupted by a signal is tried again; one that timed
// out (EAGAIN, once the socket's send timeout has passed without the peer
// taking anything) is tried again unless *stop is set (stop may be null:
// never stopped). False when the connection failed or a stop ended the
// sending.
bool cable_send_all(int fd, const uint8_t *data, size_t size,
                    const volatile std::sig_atomic_t *stop);

// How many non-blocking polls an end of the cable makes for the other end's
// next message before it blocks in poll or recv. The other end answers within
// a few microseconds, and catching the answer while still awake saves a
// scheduler wake-up on both sides; a bounded count (never a yield, which on
// a busy CPU hands it to the busy task until the next tick) keeps a slow
// answer cheap. 0 when this process may run on one CPU only: there the other
// end cannot answer while this one spins.
unsigned cable_spin_polls();

// The polls for the waits of one connection that carries batches. A batch
// takes the far end tens of microseconds, as long as the tool takes to
// follow its answer and queue the next: while the other end runs on
// another CPU, polling that long catches each message without a wake-up
// on either side (a wake-up across CPUs costs more than the batch). On the
// same CPU polling only keeps the other end from running, so there an end
// does not poll at all. Where the other end runs is looked up every few
// waits (its process through SO_PEERCRED, its CPU in /proc); when it cannot
// be told, the waits poll as cable_spin_polls() says.
class cable_spin_policy {
public:
  // How many polls to make before the next wait on fd blocks.
  unsigned polls(int fd);

private:
  int peer_pid_ = -1;  // -1: not looked up yet; 0: not to be known
  unsigned waits_ = 0;
  unsigned polls_ = 0;
};

// The CPU the process pid last ran on, from /proc; -1 when it cannot be
// told.
int cable_last_cpu_of(int pid);
