// SPDX-License-Identifier: GPL-2.0-or-later
// A Value Change Dump of a parallel-port cable as the PC sees it, for
// GTKWave or PulseView: the PC's D0-D3 and strobe D4, the cartridge's
// handshake line (nError) and its four reply lines (Select, PaperEnd, nAck,
// Busy) as levels on the cable. Only 1-bit wires: PulseView's VCD reader
// takes no wider signals. Written by cartsim's --trace and by the tools'
// CARTLINK_TRACE alike, with the same signal names; only the header's
// version, comment and time unit differ.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class cable_vcd {
public:
  cable_vcd() = default;
  ~cable_vcd() { close(); }
  cable_vcd(const cable_vcd &) = delete;
  cable_vcd &operator=(const cable_vcd &) = delete;

  // Creates the file and writes the header and the idle lines at time 0.
  // version and comment go into the header; timescale is e.g. "1 ns".
  bool open(const std::string &path, std::string &error, const char *version, const char *comment,
            const char *timescale);
  // The cable at a moment: data register and status register as the PC
  // reads them. Only changes are written.
  void sample(uint64_t time, uint8_t data, uint8_t status);
  // True when sample() with these values would write anything.
  bool changes(uint8_t data, uint8_t status) const;
  // Writes the last time stamp and closes the file. False when any write
  // failed (then the file is closed already and error() says why).
  bool close();
  bool is_open() const { return file_ != nullptr; }
  uint64_t last_time() const { return time_; }

  // A write failed (a full disk): the file is closed at once, the rest of
  // the run is not recorded, and error() says why.
  bool failed() const { return !error_.empty(); }
  const std::string &error() const { return error_; }

private:
  void write_values(uint8_t data, uint8_t status, bool all);
  void check_written();
  void put(const char *format, ...) __attribute__((format(printf, 2, 3)));

  std::FILE *file_ = nullptr;
  std::string path_;
  std::string error_;
  int error_errno_ = 0;
  uint64_t time_ = 0;
  uint8_t data_ = 0;
  uint8_t status_ = 0x80;
};
