// SPDX-License-Identifier: GPL-2.0-or-later
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "file_identity.h"
#include "job_files.h"

namespace {

// The temporary file beside the target: .NAME.cartlink-partial-XXXXXX.
constexpr temp_name_pattern TEMP_NAME{".", ".cartlink-partial-", ""};

// Mode a new file gets from fopen: 0666 less the umask.
mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The file a regular path stands for, through any symbolic links, so that a
// link keeps pointing at the new file.
std::string resolved(const char *path) {
  char buffer[PATH_MAX];
  return realpath(path, buffer) != nullptr ? std::string(buffer) : std::string(path);
}

// An unnamed file in the temporary directory that holds the data until it is
// copied in place: it vanishes with its descriptor, however the run ends.
int make_staging_file() {
  const char *tmp = std::getenv("TMPDIR");
  std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
#ifdef O_TMPFILE
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string path = dir + "/cartlink-staging-XXXXXX";
  fd = mkstemp(path.data());
  if (fd >= 0) unlink(path.c_str());
  return fd;
}

bool write_all_at(int fd, const char *data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// Sets size bytes aside for fd without changing its size; true where the
// file system cannot, false (errno set) when it has no room.
bool reserve_space(int fd, uint64_t size) {
  if (size == 0) return true;
#ifdef FALLOC_FL_KEEP_SIZE
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0)
    return errno != ENOSPC && errno != EDQUOT && errno != EFBIG;
#else
  (void)fd;
#endif
  return true;
}

}  // namespace

output_file::~output_file() { discard(); }

// Keeps the reason of a failure, closes what is open and returns false.
bool output_file::failed() {
  error_ = errno != 0 ? errno : EIO;
  discard();
  errno = error_;
  return false;
}

bool output_file::open(const char *path, uint64_t reserve_bytes) {
  discard();
  error_ = 0;
  errno = 0;
  if (served_files *served = files_served()) {
    served_id_ = served->open_output(path, reserve_bytes);
    if (served_id_ < 0) return failed();
    how_ = commit_by::serving;
    return true;
  }
  if (!open_path(path) || !reserve(reserve_bytes)) return failed();
  return true;
}

bool output_file::reserve(uint64_t size) {
  switch (how_) {
    case commit_by::renaming:
      return reserve_space(temp_.fd(), size);
    case commit_by::copying_in_place:
      return reserve_space(fileno(file_), size) && reserve_space(target_fd_, size);
    case commit_by::writing_directly:
    case commit_by::serving:
    case commit_by::nothing:
      break;
  }
  return true;
}

bool output_file::open_path(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) {
    // A loop of links, a directory that cannot be searched: "wb" fails too.
    if (errno != ENOENT) return false;
    target_ = where_new_file_goes(path);
    if (target_.empty() || base_of(target_).empty()) {
      errno = target_.empty() ? ELOOP : EISDIR;
      return false;
    }
    return open_renaming(-1, nullptr);
  }
  if (!S_ISREG(st.st_mode)) return open_directly(path);

  target_ = resolved(path);
  // "wb" would fail on a file we may not write; so does this. The file is
  // held open from here on, not truncated.
  int fd = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  // A second hard link would keep the old data after a rename; "wb" writes
  // the file that every link shows.
  if (st.st_nlink == 1 && open_renaming(fd, &st)) return true;
  return open_in_place(fd);
}

bool output_file::open_directly(const std::string &path) {
  target_ = path;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return false;
  how_ = commit_by::writing_directly;
  return true;
}

// A temporary file that can take the target's place: for an existing file
// (target_fd open, *existing its status) only when it can be given the
// file's owner and mode. Closes target_fd on success.
bool output_file::open_renaming(int target_fd, const struct stat *existing) {
  if (!temp_.create(target_, TEMP_NAME)) return false;
  int fd = temp_.fd();
  bool ok = true;
  if (existing != nullptr && (existing->st_uid != geteuid() || existing->st_gid != getegid()))
    ok = fchown(fd, existing->st_uid, existing->st_gid) == 0;
  mode_t mode = existing != nullptr ? existing->st_mode & 07777 : new_file_mode();
  if (!ok || fchmod(fd, mode) != 0) {
    temp_.discard();
    return false;
  }
  how_ = commit_by::renaming;
  if (target_fd >= 0) ::close(target_fd);
  return true;
}

bool output_file::open_in_place(int target_fd) {
  int fd = make_staging_file();
  if (fd >= 0) file_ = fdopen(fd, "w+b");
  if (file_ == nullptr) {
    if (fd >= 0) ::close(fd);
    ::close(target_fd);
    return false;
  }
  target_fd_ = target_fd;
  how_ = commit_by::copying_in_place;
  return true;
}

bool output_file::write(const void *data, size_t size) {
  errno = 0;
  bool ok = how_ == commit_by::renaming ? temp_.write(data, size)
            : how_ == commit_by::serving
                ? files_served()->write_output(served_id_, data, size)
                : file_ != nullptr && std::fwrite(data, 1, size, file_) == size;
  if (!ok) error_ = errno != 0 ? errno : EIO;
  return ok;
}

bool output_file::commit() {
  errno = 0;
  bool ok = false;
  switch (how_) {
    case commit_by::writing_directly:
      ok = std::fflush(file_) == 0 && !std::ferror(file_);
      ok = std::fclose(file_) == 0 && ok;
      file_ = nullptr;
      break;
    case commit_by::renaming:
      ok = temp_.commit();
      break;
    case commit_by::copying_in_place:
      ok = std::fflush(file_) == 0 && !std::ferror(file_) && copy_in_place();
      break;
    case commit_by::serving:
      errno = files_served()->commit_output(served_id_);
      ok = errno == 0;
      if (ok) served_id_ = -1;
      break;
    case commit_by::nothing:
      errno = error_ != 0 ? error_ : EBADF;
      break;
  }
  if (!ok) return failed();
  discard();
  return true;
}

// Writes the staged data over the target, then cuts the target to its
// length. Space is reserved first where the file system can, so that a full
// disk is found before the target's first byte changes.
bool output_file::copy_in_place() {
  off_t size = ftello(file_);
  if (size < 0 || fseeko(file_, 0, SEEK_SET) != 0) return false;
#ifdef FALLOC_FL_KEEP_SIZE
  if (size > 0 && fallocate(target_fd_, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno == ENOSPC)
    return false;
#endif
  char buffer[65536];
  off_t at = 0;
  while (at < size) {
    size_t n = std::fread(buffer, 1, sizeof buffer, file_);
    if (n == 0) return false;
    if (!write_all_at(target_fd_, buffer, n, at)) return false;
    at += static_cast<off_t>(n);
  }
  if (ftruncate(target_fd_, size) != 0 || fsync(target_fd_) != 0) return false;
  int fd = target_fd_;
  target_fd_ = -1;
  return ::close(fd) == 0;
}

void output_file::discard() {
  int saved = errno;
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  temp_.discard();  // removes a temporary file that was not committed
  if (target_fd_ >= 0) ::close(target_fd_);
  target_fd_ = -1;
  if (served_id_ >= 0 && files_served()) files_served()->discard_output(served_id_);
  served_id_ = -1;
  how_ = commit_by::nothing;
  errno = saved;
}
