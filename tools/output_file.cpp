#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace {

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

void sync_directory(const std::string &dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  fsync(fd);  // best effort: the rename itself has already happened
  ::close(fd);
}

std::string directory_of(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

output_file::~output_file() { discard(); }

bool output_file::open(const char *path) {
  discard();
  struct stat st;
  bool exists = stat(path, &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    target_ = path;
    file_ = std::fopen(path, "wb");
    return file_ != nullptr;
  }

  mode_t mode = new_file_mode();
  target_ = path;
  if (exists) {
    target_ = resolved(path);
    // "wb" would fail on a file we may not write; so does this.
    int fd = ::open(target_.c_str(), O_WRONLY | O_NOCTTY);
    if (fd < 0) return false;
    ::close(fd);
    mode = st.st_mode & 07777;
  }
  size_t slash = target_.rfind('/');
  std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  if (base.empty()) return false;
  std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  std::string temp = dir + "." + base + ".XXXXXX";

  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  temp_ = temp;
  if (exists && (st.st_uid != geteuid() || st.st_gid != getegid())) {
    // Keep the owner where we may; a file we cannot give back stays ours.
    [[maybe_unused]] int ignored = fchown(fd, st.st_uid, st.st_gid);
  }
  if (fchmod(fd, mode) != 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
    ::close(fd);
    discard();
    return false;
  }
  return true;
}

bool output_file::write(const void *data, size_t size) {
  return std::fwrite(data, 1, size, file_) == size;
}

bool output_file::commit() {
  if (file_ == nullptr) return false;
  bool ok = std::fflush(file_) == 0;
  if (!temp_.empty()) ok = fsync(fileno(file_)) == 0 && ok;
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  if (ok && !temp_.empty()) {
    ok = std::rename(temp_.c_str(), target_.c_str()) == 0;
    if (ok) {
      temp_.clear();
      sync_directory(directory_of(target_));
    }
  }
  if (!ok) discard();
  return ok;
}

void output_file::discard() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}
