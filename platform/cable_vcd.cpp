// SPDX-License-Identifier: GPL-2.0-or-later
#include "cable_vcd.h"

#include <cerrno>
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

} // namespace

bool cable_vcd::open(const std::string &path, std::string &error, const char *version,
                     const char *comment, const char *timescale) {
  close();
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fprintf(file_,
               "$version %s $end\n"
               "$comment %s $end\n"
               "$timescale %s $end\n"
               "$scope module cable $end\n",
               version, comment, timescale);
  for (const signal &s : DATA_BITS)
    std::fprintf(file_, "$var wire 1 %c %s $end\n", s.id, s.name);
  std::fprintf(file_, "$var wire 1 %c %s $end\n", STROBE.id, STROBE.name);
  std::fprintf(file_, "$var wire 1 %c %s $end\n", LINE.id, LINE.name);
  for (const signal &s : REPLY_BITS)
    std::fprintf(file_, "$var wire 1 %c %s $end\n", s.id, s.name);
  std::fputs("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n", file_);
  time_ = 0;
  data_ = 0;
  status_ = 0x80;
  write_values(data_, status_, true);
  std::fputs("$end\n", file_);
  return true;
}

void cable_vcd::write_values(uint8_t data, uint8_t status, bool all) {
  for (int bit = 0; bit < 4; ++bit)
    if (all || ((data ^ data_) >> bit & 1))
      std::fprintf(file_, "%d%c\n", data >> bit & 1, DATA_BITS[bit].id);
  if (all || ((data ^ data_) & 0x10))
    std::fprintf(file_, "%d%c\n", data >> 4 & 1, STROBE.id);
  if (all || ((status ^ status_) & 0x08))
    std::fprintf(file_, "%d%c\n", status >> 3 & 1, LINE.id);
  const uint8_t reply = reply_nibble(status), old_reply = reply_nibble(status_);
  // The lines' levels: bit 3 of the nibble is Busy, which the PC reads inverted.
  for (int bit = 0; bit < 4; ++bit)
    if (all || ((reply ^ old_reply) >> bit & 1))
      std::fprintf(file_, "%d%c\n", reply >> bit & 1, REPLY_BITS[bit].id);
}

bool cable_vcd::changes(uint8_t data, uint8_t status) const {
  return file_ && (data != data_ || ((status ^ status_) & 0xF8) != 0);
}

void cable_vcd::sample(uint64_t time, uint8_t data, uint8_t status) {
  if (!changes(data, status))
    return;
  if (time != time_) {
    std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(time));
    time_ = time;
  }
  write_values(data, status, false);
  data_ = data;
  status_ = status;
}

void cable_vcd::close() {
  if (!file_)
    return;
  // A last time stamp so viewers show the final values for a while.
  std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(time_ + 1));
  std::fclose(file_);
  file_ = nullptr;
}
