// SPDX-License-Identifier: GPL-2.0-or-later
#include "state_files.h"

#include "atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Describes the current errno, so it has to be called before another library call changes errno.
std::string reason() { return std::strerror(errno); }

// Closes a descriptor on every path.
struct fd_closer {
  int fd;
  ~fd_closer() {
    if (fd >= 0) ::close(fd);
  }
};

// The part arrives already sized, and that size is both the read limit and the exact length
// required. A missing file counts as success and leaves the part alone. A longer file fails inside
// read_whole_file, a shorter one at the size comparison, and the part is replaced only after both
// checks pass.
bool load_exact(const std::string &path, std::vector<uint8_t> &part, std::string &error) {
  if (::access(path.c_str(), F_OK) != 0) return true;
  std::vector<uint8_t> data;
  if (!read_whole_file(path, part.size(), data, error)) return false;
  if (data.size() != part.size()) {
    error = path + " holds " + std::to_string(data.size()) + " bytes, not " +
            std::to_string(part.size());
    return false;
  }
  part = std::move(data);
  return true;
}

// The longest text is 8 + 14 + 7 = 29 characters, so the 64-byte buffer cannot fill and n is the
// true length.
std::vector<uint8_t> psx_text(const cartridge_state &state) {
  char text[64];
  int n = std::snprintf(text, sizeof text, "mode %02x\n", state.mode);
  if (state.executed)
    n += std::snprintf(text + n, sizeof text - n, "exec %08x\n", state.exec_address);
  if (state.halted) n += std::snprintf(text + n, sizeof text - n, "halted\n");
  return std::vector<uint8_t>(text, text + n);
}

bool parse_psx_text(const std::string &path, const std::vector<uint8_t> &data,
                    cartridge_state &state, std::string &error) {
  const std::string text(data.begin(), data.end());
  std::size_t start = 0;
  bool have_mode = false;
  // The absence of a line means false, so both flags are cleared before parsing. The address keeps
  // its old value when there is no exec line.
  state.executed = false;
  state.halted = false;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // Steps over the newline. A last line without one puts start past the end of the text, which
    // ends the loop.
    start = end + 1;
    unsigned value = 0;
    char extra = 0;
    // The trailing %c catches leftovers: "mode 65" converts one item and is accepted, while "mode
    // 65x" or "mode 655" converts two and ends up as an error.
    if (std::sscanf(line.c_str(), "mode %2x%c", &value, &extra) == 1) {
      state.mode = static_cast<uint8_t>(value);
      have_mode = true;
    } else if (std::sscanf(line.c_str(), "exec %8x%c", &value, &extra) == 1) {
      state.executed = true;
      state.exec_address = value;
    } else if (line == "halted") {
      state.halted = true;
    } else if (!line.empty()) {
      error = path + ": cannot make sense of the line \"" + line + "\"";
      return false;
    }
  }
  // The mode is the one mandatory line, so an empty file is refused here.
  if (!have_mode) {
    error = path + " has no \"mode HH\" line";
    return false;
  }
  return true;
}

}  // namespace

// On failure data may hold the part read so far, so callers must use it only after true.
bool read_whole_file(const std::string &path, std::size_t max, std::vector<uint8_t> &data,
                     std::string &error) {
  fd_closer file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    error = "cannot open " + path + ": " + reason();
    return false;
  }
  data.clear();
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path + ": " + reason();
      return false;
    }
    if (n == 0) return true;
    // Checked before appending, so data never grows beyond max; a file of exactly max bytes is
    // accepted.
    if (data.size() + static_cast<std::size_t>(n) > max) {
      error = path + " is larger than " + std::to_string(max) + " bytes";
      return false;
    }
    data.insert(data.end(), buffer, buffer + n);
  }
}

bool write_file_atomically(const std::string &path, const std::vector<uint8_t> &data,
                           std::string &error) {
  // NAME.XXXXXX.partial: the suffix says what a leftover of a killed run is.
  static constexpr temp_name_pattern TEMP_NAME{"", ".", ".partial"};
  atomic_file file;
  if (!file.create(path, TEMP_NAME)) {
    error = "cannot create a file beside " + path + ": " + reason();
    return false;
  }
  const std::string temp = file.temp_path();
  // The data must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file. Until commit() the old file at path is untouched.
  if (!file.write(data.data(), data.size()) || !file.sync()) {
    error = "cannot write " + temp + ": " + reason();
    return false;
  }
  ::fchmod(file.fd(), 0644);
  if (!file.commit()) {
    error = "cannot rename " + temp + " to " + path + ": " + reason();
    return false;
  }
  return true;
}

bool write_file_span(const std::string &path, const std::vector<uint8_t> &data, std::size_t begin,
                     std::size_t end, std::string &error) {
  // O_NOFOLLOW makes the open fail on a symbolic link, which then takes the whole-file route below
  // like a missing file.
  fd_closer file{::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW)};
  struct stat st;
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) != data.size())
    return write_file_atomically(path, data, error);
  std::size_t at = begin;
  while (at < end) {
    // pwrite may write less than asked. With begin 100 and end 612, a first write of 200 bytes
    // moves at to 300 and leaves 312 for the next pass.
    const ssize_t n = ::pwrite(file.fd, data.data() + at, end - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // A result of zero is an error too, since retrying without progress could loop forever.
    if (n <= 0) {
      error = "cannot write " + path + ": " + (n < 0 ? reason() : std::string("nothing written"));
      return false;
    }
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// Parts are loaded one after another straight into state, so after a false return the earlier ones
// may already be replaced.
bool load_state_dir(const std::string &dir, cartridge_state &state, std::string &error) {
  struct stat st;
  // A directory that does not exist yet is a fresh start: success, with state unchanged.
  if (::stat(dir.c_str(), &st) != 0)
    return errno == ENOENT ? true : (error = "cannot look at " + dir + ": " + reason(), false);
  if (!S_ISDIR(st.st_mode)) {
    error = dir + " is not a directory";
    return false;
  }
  if (!load_exact(dir + "/rom.bin", state.rom, error) ||
      !load_exact(dir + "/ram.bin", state.ram, error) ||
      !load_exact(dir + "/scratchpad.bin", state.scratchpad, error))
    return false;
  const std::string version = dir + "/version.bin";
  if (::access(version.c_str(), F_OK) == 0) {
    std::vector<uint8_t> record;
    // The text count is a single byte, so a record has at most 4 + 255 bytes.
    if (!read_whole_file(version, 4 + 255, record, error)) return false;
    // The length test comes first because it protects both record[3] and the unsigned subtraction.
    // With a count of 8, a record of 10 bytes passes with 6 text bytes; with a count of 5 it is
    // refused.
    if (record.size() < 4 || record.size() - 4 > record[3]) {
      error = version + " is not a version record (4 header bytes, then at most count text bytes)";
      return false;
    }
    std::copy_n(record.begin(), 4, state.version_header.begin());
    state.version_text.assign(record.begin() + 4, record.end());
  }
  const std::string psx = dir + "/psx.txt";
  if (::access(psx.c_str(), F_OK) == 0) {
    std::vector<uint8_t> text;
    if (!read_whole_file(psx, 4096, text, error) || !parse_psx_text(psx, text, state, error))
      return false;
  }
  return true;
}

// Needs an existing directory, and does not touch the caller's saved copy.
bool save_rom_file(const std::string &dir, const cartridge_state &state, std::string &error) {
  return write_file_atomically(dir + "/rom.bin", state.rom, error);
}

// Relies on the spans covering every change to RAM and the scratchpad, which spares comparing 2
// MiB after each command.
bool save_state_changes(const std::string &dir, const cartridge_state &state,
                        const memory_changes &changes, cartridge_state &saved, std::string &error) {
  struct area {
    const char *name;
    const memory_changes::span &span;
    const std::vector<uint8_t> &now;
    std::vector<uint8_t> &kept;
  };
  const area areas[] = {{"ram.bin", changes.ram, state.ram, saved.ram},
                        {"scratchpad.bin", changes.scratchpad, state.scratchpad, saved.scratchpad}};
  for (const area &a : areas) {
    if (a.span.empty()) continue;
    if (!write_file_span(dir + "/" + a.name, a.now, a.span.begin, a.span.end, error)) return false;
    // Only the written range is copied, and only after the write succeeded. After a failure the
    // saved copy still differs, so a later full comparison finds the part again.
    std::copy(a.now.begin() + a.span.begin, a.now.begin() + a.span.end,
              a.kept.begin() + a.span.begin);
  }
  // The small parts (mode, exec, halted, version) are compared at once; a
  // full comparison of the memories only when one of them has changed.
  if (state.mode == saved.mode && state.executed == saved.executed &&
      state.exec_address == saved.exec_address && state.halted == saved.halted &&
      state.version_header == saved.version_header && state.version_text == saved.version_text)
    return true;
  // Compares all parts, so it also rewrites any memory whose contents still differ from the saved
  // copy.
  return save_state_dir(dir, state, &saved, error);
}

bool save_state_dir(const std::string &dir, const cartridge_state &state, cartridge_state *saved,
                    std::string &error) {
  // Creates the last path component only; its parent must exist. An existing directory is the
  // normal case after the first save.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    error = "cannot create " + dir + ": " + reason();
    return false;
  }
  auto version_bytes = [](const cartridge_state &s) {
    std::vector<uint8_t> record(s.version_header.begin(), s.version_header.end());
    record.insert(record.end(), s.version_text.begin(), s.version_text.end());
    return record;
  };
  // When true, it short-circuits the comparisons below, so a null saved is never dereferenced.
  const bool all = saved == nullptr;
  // The table below holds references to these two vectors, so they must outlive it.
  const std::vector<uint8_t> version = version_bytes(state), psx = psx_text(state);
  struct part {
    const char *name;
    const std::vector<uint8_t> &now;
    bool changed;
  };
  // The version and mode parts are compared as file bytes. An exec address that changes while
  // executed is false therefore causes no write.
  const part parts[] = {
      {"rom.bin", state.rom, all || saved->rom != state.rom},
      {"ram.bin", state.ram, all || saved->ram != state.ram},
      {"scratchpad.bin", state.scratchpad, all || saved->scratchpad != state.scratchpad},
      {"version.bin", version, all || version_bytes(*saved) != version},
      {"psx.txt", psx, all || psx_text(*saved) != psx},
  };
  // Stops at the first failure with the saved copy unchanged, so the next call writes all the
  // differing parts again.
  for (const part &p : parts)
    if (p.changed && !write_file_atomically(dir + "/" + p.name, p.now, error)) return false;
  if (saved) *saved = state;
  return true;
}
