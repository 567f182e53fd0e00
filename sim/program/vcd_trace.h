// A Value Change Dump of the cable, for GTKWave or PulseView. Time is the
// count of status reads (one time unit per read). Signals: the PC's D0-D3
// and strobe D4, the cartridge's handshake line (nError) and its four reply
// lines (Select, PaperEnd, nAck, Busy) as levels on the cable. Only 1-bit
// wires: PulseView's VCD reader takes no wider signals.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class vcd_trace {
public:
  vcd_trace() = default;
  ~vcd_trace() { close(); }
  vcd_trace(const vcd_trace &) = delete;
  vcd_trace &operator=(const vcd_trace &) = delete;

  // Creates the file and writes the header and the idle lines at time 0.
  bool open(const std::string &path, std::string &error);
  // The cable at a moment: data register and status register as the PC
  // reads them. Only changes are written.
  void sample(uint64_t time, uint8_t data, uint8_t status);
  // Writes the last time stamp and closes the file. False when any write
  // failed (then the file is closed already and error() says why).
  bool close();
  bool is_open() const { return file_ != nullptr; }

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
