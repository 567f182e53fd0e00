// SPDX-License-Identifier: GPL-2.0-or-later
#include "small_tmpfs.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

// Mounts a tmpfs of limited size and detaches it on destruction; a failed mount is kept as text in
// problem_ instead of being thrown.
std::string size_option(size_t size) { return "size=" + std::to_string(size) + ",mode=0755"; }

}  // namespace

small_tmpfs::small_tmpfs(const std::string &dir, size_t size_bytes) : dir_(dir), size_(size_bytes) {
  // The result is not checked: the directory may already exist, and if it is missing the mount
  // fails and reports it.
  mkdir(dir.c_str(), 0755);
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size_option(size_).c_str()) != 0)
    problem_ = "cannot mount a tmpfs on " + dir + ": " + std::strerror(errno);
  else
    mounted_ = true;
}

small_tmpfs::~small_tmpfs() {
  if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
}

bool small_tmpfs::make_read_only() {
  // A remount replaces the mount's flags, so nosuid and nodev are given again.
  return mounted_ &&
         mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
               size_option(size_).c_str()) == 0;
}
