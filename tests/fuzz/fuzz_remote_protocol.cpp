// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: the remote protocol's frames and messages, as either side
// reads what the other sends.
//
// The first byte chooses the side that sent the rest (even: the server,
// odd: the client); the rest is the stream, read through a pipe by the
// frame reader. Every message that decodes must encode back to the very
// bytes of its frame, and every refusal must be one line of printable text.
// Nothing may crash or read past a frame, whatever the lengths say.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_checks.h"
#include "remote_protocol.h"
#include "remote_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const remote_side from = data[0] % 2 == 0 ? remote_side::server : remote_side::client;
  const std::vector<uint8_t> stream(data + 1, data + size);

  int fds[2];
  check(pipe2(fds, O_CLOEXEC) == 0);
  std::thread writer([&] {
    size_t done = 0;
    while (done < stream.size()) {
      ssize_t n = write(fds[1], stream.data() + done, stream.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fds[1]);
  });

  remote_reader reader(fds[0]);
  size_t offset = 0;
  for (;;) {
    remote_message m;
    std::string problem;
    remote_reader::result r = reader.read(from, m, problem);
    if (r == remote_reader::result::message) {
      const std::vector<uint8_t> frame = remote_encode(m, from);
      check(offset + frame.size() <= stream.size());
      check(std::memcmp(frame.data(), stream.data() + offset, frame.size()) == 0);
      offset += frame.size();
      continue;
    }
    // libFuzzer's own timer (-timeout) interrupts a read now and then; the
    // reader keeps what it had, as its callers rely on.
    if (r == remote_reader::result::interrupted) continue;
    if (r == remote_reader::result::closed) check(offset == stream.size());
    if (r == remote_reader::result::failed) check(!problem.empty() && printable_line(problem));
    break;
  }
  close(fds[0]);
  writer.join();
  return 0;
}
