// SPDX-License-Identifier: GPL-2.0-or-later
#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Builds a file under a temporary name and moves it onto its target with a rename. Calls run
// create, write as often as needed, then commit; temp_ stays non-empty as long as there is a
// temporary file to remove. discard relies on that, and create, a failed commit and the destructor
// all clean up through it.
constexpr char UNIQUE[] = "XXXXXX";

}  // namespace

std::string directory_of(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/x" the slash is at 0, and the substr below would give an empty string instead of the
  // root.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void sync_directory(const std::string &dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  ::close(fd);
}

atomic_file::~atomic_file() { discard(); }

bool atomic_file::create(const std::string &target, const temp_name_pattern &pattern) {
  discard();
  const std::string base = base_of(target);
  if (base.empty()) {
    errno = EISDIR;
    return false;
  }
  long limit = pathconf(directory_of(target).c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = NAME_MAX;
  const size_t fixed = std::strlen(pattern.lead) + std::strlen(pattern.mark) + (sizeof UNIQUE - 1) +
                       std::strlen(pattern.suffix);
  // With a limit of 255 and 12 fixed bytes, 243 bytes of the target's name fit; the test keeps the
  // unsigned subtraction from wrapping.
  const size_t room = static_cast<size_t>(limit) > fixed ? static_cast<size_t>(limit) - fixed : 0;
  std::string name =
      std::string(pattern.lead) + base.substr(0, room) + pattern.mark + UNIQUE + pattern.suffix;
  std::string path = target.substr(0, target.size() - base.size()) + name;
  // mkostemps replaces the six X's in place, so path then holds the real name; the suffix length
  // tells it where they end.
  int fd = mkostemps(path.data(), static_cast<int>(std::strlen(pattern.suffix)), O_CLOEXEC);
  if (fd < 0) return false;
  fd_ = fd;
  synced_ = false;
  target_ = target;
  temp_ = path;
  return true;
}

bool atomic_file::write(const void *data, size_t size) {
  const char *at = static_cast<const char *>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    at += n;
    size -= static_cast<size_t>(n);
  }
  synced_ = false;
  return true;
}

bool atomic_file::sync() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  synced_ = fsync(fd_) == 0;
  return synced_;
}

bool atomic_file::commit() {
  bool ok = synced_ || sync();
  if (fd_ >= 0 && ::close(fd_) != 0) ok = false;
  // Reset even when close fails, so that discard below cannot close the same number twice.
  fd_ = -1;
  if (ok && std::rename(temp_.c_str(), target_.c_str()) == 0) {
    temp_.clear();
    sync_directory(directory_of(target_));
    return true;
  }
  discard();
  return false;
}

void atomic_file::discard() {
  int saved = errno;  // the failure that led here is what a caller reports
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
  errno = saved;
}
