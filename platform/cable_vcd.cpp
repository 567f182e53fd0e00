// SPDX-License-Identifier: GPL-2.0-or-later
#include "cable_vcd.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace {

// One-character identifiers of the signals, in the order declared.
struct signal {
  char id;
  const char *name;
};
constexpr signal DATA_BITS[] = {{'a', "D0"}, {'b', "D1"}, {'c', "D2"}, {'d', "D3"}};
constexpr signal STROBE = {'e', "D4_strobe"};
constexpr signal LINE = {'f', "nError_handshake"};
constexpr signal REPLY_BITS[] = {
    {'g', "Select_reply0"}, {'h', "PaperEnd_reply1"}, {'i', "nAck_reply2"}, {'j', "Busy_reply3"}};

// The reply nibble the lines carry: Busy is read inverted in bit 7.
uint8_t reply_nibble(uint8_t status) { return ((status ^ 0x80) >> 4) & 0x0F; }

}  // namespace

bool cable_vcd::open(const std::string &path, std::string &error, const char *version,
                     const char *comment, const char *timescale) {
  close();
  error_.clear();
  error_errno_ = 0;
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  put("$version %s $end\n"
      "$comment %s $end\n"
      "$timescale %s $end\n"
      "$scope module cable $end\n",
      version, comment, timescale);
  for (const signal &s : DATA_BITS) put("$var wire 1 %c %s $end\n", s.id, s.name);
  put("$var wire 1 %c %s $end\n", STROBE.id, STROBE.name);
  put("$var wire 1 %c %s $end\n", LINE.id, LINE.name);
  for (const signal &s : REPLY_BITS) put("$var wire 1 %c %s $end\n", s.id, s.name);
  put("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
  time_ = 0;
  data_ = 0;
  status_ = 0x80;
  write_values(data_, status_, true);
  put("$end\n");
  check_written();
  return true;
}

// Writes to the file, keeping the reason of the first failure: errno is
// taken at once, before other calls can change it.
void cable_vcd::put(const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int written = std::vfprintf(file_, format, args);
  va_end(args);
  if (written < 0 && error_errno_ == 0) error_errno_ = errno ? errno : EIO;
}

// The stream keeps its error flag from the first failed write on.
void cable_vcd::check_written() {
  if (!file_ || !std::ferror(file_)) return;
  error_ = "cannot write trace " + path_ + ": " + std::strerror(error_errno_ ? error_errno_ : EIO);
  std::fclose(file_);
  file_ = nullptr;
}

void cable_vcd::write_values(uint8_t data, uint8_t status, bool all) {
  for (int bit = 0; bit < 4; ++bit)
    if (all || ((data ^ data_) >> bit & 1)) put("%d%c\n", data >> bit & 1, DATA_BITS[bit].id);
  if (all || ((data ^ data_) & 0x10)) put("%d%c\n", data >> 4 & 1, STROBE.id);
  if (all || ((status ^ status_) & 0x08)) put("%d%c\n", status >> 3 & 1, LINE.id);
  const uint8_t reply = reply_nibble(status), old_reply = reply_nibble(status_);
  // The lines' levels: bit 3 of the nibble is Busy, which the PC reads inverted.
  for (int bit = 0; bit < 4; ++bit)
    if (all || ((reply ^ old_reply) >> bit & 1))
      put("%d%c\n", reply >> bit & 1, REPLY_BITS[bit].id);
}

bool cable_vcd::changes(uint8_t data, uint8_t status) const {
  return file_ && (data != data_ || ((status ^ status_) & 0xF8) != 0);
}

void cable_vcd::sample(uint64_t time, uint8_t data, uint8_t status) {
  if (!changes(data, status)) return;
  if (time != time_) {
    put("#%llu\n", static_cast<unsigned long long>(time));
    time_ = time;
  }
  write_values(data, status, false);
  data_ = data;
  status_ = status;
  check_written();
}

bool cable_vcd::close() {
  if (!file_) return !failed();
  // A last time stamp so viewers show the final values for a while.
  put("#%llu\n", static_cast<unsigned long long>(time_ + 1));
  check_written();
  if (file_) {
    errno = 0;
    if (std::fclose(file_) != 0)
      error_ = "cannot write trace " + path_ + ": " + std::strerror(errno ? errno : EIO);
    file_ = nullptr;
  }
  return !failed();
}
