// SPDX-License-Identifier: GPL-2.0-or-later
// An emulated ppdev for tests, preloaded (LD_PRELOAD=libppdev_standin.so)
// into a program that reaches parallel ports through libieee1284 or ppdev
// directly (the shipped tools, QEMU's parallel chardev). It takes over the
// paths such a program looks at:
//
//   /proc/sys/dev/parport/...  a tree of the emulated ports (base-addr, irq,
//                              modes), kept in a temporary directory
//   /proc/parport              absent
//   /dev/parportN              the emulated nodes (PPDEV_STANDIN_DEVICE_N
//                              moves one); other /dev/parport*, /dev/parports/*
//                              and /dev/lp* are absent
//   /sys/kernel/security/lockdown  lockdown as PPDEV_STANDIN_LOCKDOWN says
//   /dev/port, ioperm, iopl    refused (EACCES, EPERM): a test never
//                              touches a real port
//
// A node's file handle answers the ppdev ioctls with the kernel's raw
// register semantics; read() and write() (the EPP and ECP transfers) get
// EIO. Every open variant is caught: open, open64, openat, openat64,
// __open_2, __open64_2, __openat_2, __openat64_2, fopen, fopen64, and the
// stat and access families for these paths.
//
// Settings (a setting NAME_N applies to port N only, NAME to every port):
//   PPDEV_STANDIN_PORTS          port numbers listed, comma-separated
//                                (default 0; empty: no port)
//   PPDEV_STANDIN_SOCKET[_N]     `cartsim serve` socket wired to the port
//   PPDEV_STANDIN_CARTSIM[_N]    or cartsim run's options, one a line: the
//                                port wired to cartsim's cartridge inside
//                                this process (its state and log as cartsim's)
//   PPDEV_STANDIN_DEVICE[_N]     node path (default /dev/parportN)
//   PPDEV_STANDIN_BASE[_N]       base address (default 0x378, 0x278, 0x3bc)
//   PPDEV_STANDIN_HIBASE[_N], PPDEV_STANDIN_IRQ[_N]  (default 0 and -1)
//   PPDEV_STANDIN_MODES[_N]      PPGETMODES answer (default PCSPP|TRISTATE|EPP)
//   PPDEV_STANDIN_NO_NODE[_N]=1  listed, but no node (ppdev not loaded)
//   PPDEV_STANDIN_EACCES[_N]=1   the node may not be opened by this user
//   PPDEV_STANDIN_GROUP_ID[_N]   group owning the node (default: lp's)
//   PPDEV_STANDIN_LP[_N]=1       lp is registered on the port
//   PPDEV_STANDIN_HELD_EXCL[_N]=1  another process registered the port
//                                exclusively: every claim gets ENXIO
//   PPDEV_STANDIN_HELD_MS[_N]=MS another process has the port claimed: a
//                                claim sleeps MS ms (at most 60000; a signal
//                                ends it with EINTR)
//   PPDEV_STANDIN_GONE_AFTER[_N]=N  after N ioctls the card is gone (ENODEV)
//   PPDEV_STANDIN_LOCKDOWN=1     /sys/kernel/security/lockdown shows
//                                integrity lockdown (else none, whatever
//                                the host has)
//   PPDEV_STANDIN_LOG=FILE       one line per ioctl: "parport0 PPWDATA 5a"
//   PPDEV_STANDIN_BLOCK_LIMIT_MS bound on a claim that would block for ever
//                                (the port claimed by another file of the
//                                same process; default 5000), then EINTR
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "emulated_ppdev.h"
#include "proc_tree.h"

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

template <typename F> F next(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using open_fn = int (*)(const char *, int, ...);
using openat_fn = int (*)(int, const char *, int, ...);
using fopen_fn = FILE *(*)(const char *, const char *);
using opendir_fn = DIR *(*)(const char *);
using stat_fn = int (*)(const char *, struct stat *);
using xstat_fn = int (*)(int, const char *, struct stat *);
using fstatat_fn = int (*)(int, const char *, struct stat *, int);
using access_fn = int (*)(const char *, int);
using faccessat_fn = int (*)(int, const char *, int, int);
using close_fn = int (*)(int);
using rw_fn = ssize_t (*)(int, void *, size_t);
using wr_fn = ssize_t (*)(int, const void *, size_t);
using ioctl_fn = int (*)(int, unsigned long, ...);

open_fn real_open() {
  static open_fn f = next<open_fn>("open");
  return f;
}

std::map<int, ppdev_file> &open_files() {
  static auto *files = new std::map<int, ppdev_file>;
  return *files;
}

// Which descriptors are nodes, readable without the lock: read() and write()
// run for every file of the program, also from inside the lock (the log).
constexpr int MARKED_FDS = 4096;
std::atomic<bool> node_fd[MARKED_FDS];

bool is_node(int fd) {
  return fd >= 0 && fd < MARKED_FDS && node_fd[fd].load(std::memory_order_relaxed);
}

// Set up before main: the configuration, the log and the /proc tree.
__attribute__((constructor)) void start() {
  standin_state &s = standin();
  s.config = standin_config_from_env();
  for (const auto &port : s.config.ports) s.ports.push_back(std::make_unique<emulated_port>(port));
  if (!s.config.log.empty())
    s.log_fd = real_open()(s.config.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  proc_tree_create(s.config);
}

__attribute__((destructor)) void stop() {
  std::lock_guard<std::mutex> guard(standin().lock);
  for (auto &port : standin().ports) port->flush();
  proc_tree_remove();
}

// What a path means here.
struct resolved {
  enum kind { pass, redirect, node, refused } what = pass;
  std::string path;               // redirect: where the file really is
  emulated_port *port = nullptr;  // node
  int error = 0;                  // refused
};

bool starts_with(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

resolved resolve(const char *path) {
  resolved r;
  if (!path) return r;
  const std::string p = path;
  for (auto &port : standin().ports) {
    if (p != port->config().device) continue;
    if (port->config().no_node) {
      r.what = resolved::refused;
      r.error = ENOENT;
    } else {
      r.what = resolved::node;
      r.port = port.get();
    }
    return r;
  }
  const std::string proc = "/proc/sys/dev/parport";
  if (p == proc || starts_with(p, "/proc/sys/dev/parport/")) {
    r.what = resolved::redirect;
    r.path = proc_tree_path() + p.substr(proc.size());
    return r;
  }
  if (p == "/sys/kernel/security/lockdown") {
    r.what = resolved::redirect;
    r.path = proc_tree_lockdown_path();
    return r;
  }
  if (p == "/dev/port") {
    r.what = resolved::refused;
    r.error = EACCES;
    return r;
  }
  if (p == "/proc/parport" || starts_with(p, "/proc/parport/") || starts_with(p, "/dev/parport") ||
      starts_with(p, "/dev/lp")) {
    r.what = resolved::refused;
    r.error = ENOENT;
  }
  return r;
}

int fail(int error) {
  errno = error;
  return -1;
}

// Opens a node: a real descriptor (of /dev/null) stands for the file, so
// that close, fstat and select work on it.
int open_node(emulated_port *port, int flags) {
  if (port->config().eacces) return fail(EACCES);
  int fd = real_open()("/dev/null", O_RDWR | (flags & O_CLOEXEC));
  if (fd < 0) return fd;
  if (fd >= MARKED_FDS) {
    ::close(fd);
    return fail(EMFILE);
  }
  std::lock_guard<std::mutex> guard(standin().lock);
  node_fd[fd] = true;
  ppdev_file file;
  file.port = port;
  open_files()[fd] = file;
  return fd;
}

int mode_of(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? va_arg(args, int) : 0;
}

int open_with(const char *path, int flags, int mode, open_fn real) {
  resolved r = resolve(path);
  switch (r.what) {
    case resolved::node:
      return open_node(r.port, flags);
    case resolved::refused:
      return fail(r.error);
    case resolved::redirect:
      return real(r.path.c_str(), flags, mode);
    case resolved::pass:
      break;
  }
  return real(path, flags, mode);
}

int openat_with(int dir, const char *path, int flags, int mode, openat_fn real) {
  // Only absolute paths name the emulated files.
  if (path[0] == '/') {
    resolved r = resolve(path);
    if (r.what == resolved::node) return open_node(r.port, flags);
    if (r.what == resolved::refused) return fail(r.error);
    if (r.what == resolved::redirect) return real(dir, r.path.c_str(), flags, mode);
  }
  return real(dir, path, flags, mode);
}

void fake_node_stat(const emulated_port *port, struct stat *st) {
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFCHR | 0660;
  st->st_rdev = makedev(99, port->config().number);
  st->st_uid = 0;
  st->st_gid = port->config().group;
  st->st_nlink = 1;
}

// The stat family: returns true when the path was ours, with *result set.
bool stat_ours(const char *path, struct stat *st, int *result, std::string *redirected) {
  resolved r = resolve(path);
  switch (r.what) {
    case resolved::node:
      fake_node_stat(r.port, st);
      *result = 0;
      return true;
    case resolved::refused:
      *result = fail(r.error == EACCES ? 0 : r.error);
      if (r.error == EACCES) {
        // /dev/port exists; it is opening it that is refused.
        std::memset(st, 0, sizeof *st);
        st->st_mode = S_IFCHR | 0640;
        st->st_rdev = makedev(1, 4);
        *result = 0;
      }
      return true;
    case resolved::redirect:
      *redirected = r.path;
      return false;
    case resolved::pass:
      break;
  }
  return false;
}

int access_ours(const char *path, int how, bool *ours) {
  resolved r = resolve(path);
  *ours = r.what == resolved::node || r.what == resolved::refused;
  if (r.what == resolved::node)
    return r.port->config().eacces && (how & (R_OK | W_OK)) ? fail(EACCES) : 0;
  if (r.what == resolved::refused) return r.error == EACCES && how == F_OK ? 0 : fail(r.error);
  return 0;
}

ppdev_file *file_of(int fd) {
  auto it = open_files().find(fd);
  return it == open_files().end() ? nullptr : &it->second;
}

}  // namespace

STANDIN_EXPORT int open(const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int mode = mode_of(flags, args);
  va_end(args);
  return open_with(path, flags, mode, real_open());
}

STANDIN_EXPORT int open64(const char *path, int flags, ...) {
  static open_fn real = next<open_fn>("open64");
  va_list args;
  va_start(args, flags);
  int mode = mode_of(flags, args);
  va_end(args);
  return open_with(path, flags, mode, real);
}

STANDIN_EXPORT int __open_2(const char *path, int flags) {
  return open_with(path, flags, 0, real_open());
}

STANDIN_EXPORT int __open64_2(const char *path, int flags) {
  static open_fn real = next<open_fn>("open64");
  return open_with(path, flags, 0, real);
}

STANDIN_EXPORT int openat(int dir, const char *path, int flags, ...) {
  static openat_fn real = next<openat_fn>("openat");
  va_list args;
  va_start(args, flags);
  int mode = mode_of(flags, args);
  va_end(args);
  return openat_with(dir, path, flags, mode, real);
}

STANDIN_EXPORT int openat64(int dir, const char *path, int flags, ...) {
  static openat_fn real = next<openat_fn>("openat64");
  va_list args;
  va_start(args, flags);
  int mode = mode_of(flags, args);
  va_end(args);
  return openat_with(dir, path, flags, mode, real);
}

STANDIN_EXPORT int __openat_2(int dir, const char *path, int flags) {
  static openat_fn real = next<openat_fn>("openat");
  return openat_with(dir, path, flags, 0, real);
}

STANDIN_EXPORT int __openat64_2(int dir, const char *path, int flags) {
  static openat_fn real = next<openat_fn>("openat64");
  return openat_with(dir, path, flags, 0, real);
}

namespace {

FILE *fopen_with(const char *path, const char *how, fopen_fn real) {
  resolved r = resolve(path);
  if (r.what == resolved::refused) {
    errno = r.error;
    return nullptr;
  }
  if (r.what == resolved::redirect) return real(r.path.c_str(), how);
  if (r.what == resolved::node) {
    int fd = open_node(r.port, O_CLOEXEC);
    if (fd < 0) return nullptr;
    return fdopen(fd, how);
  }
  return real(path, how);
}

}  // namespace

STANDIN_EXPORT FILE *fopen(const char *path, const char *how) {
  static fopen_fn real = next<fopen_fn>("fopen");
  return fopen_with(path, how, real);
}

STANDIN_EXPORT FILE *fopen64(const char *path, const char *how) {
  static fopen_fn real = next<fopen_fn>("fopen64");
  return fopen_with(path, how, real);
}

STANDIN_EXPORT DIR *opendir(const char *path) {
  static opendir_fn real = next<opendir_fn>("opendir");
  resolved r = resolve(path);
  if (r.what == resolved::refused || r.what == resolved::node) {
    errno = r.what == resolved::node ? ENOTDIR : r.error;
    return nullptr;
  }
  return real(r.what == resolved::redirect ? r.path.c_str() : path);
}

#define STANDIN_STAT(NAME, STRUCT)                                                                 \
  STANDIN_EXPORT int NAME(const char *path, struct STRUCT *st) {                                   \
    static auto real = next<int (*)(const char *, struct STRUCT *)>(#NAME);                        \
    int result;                                                                                    \
    std::string redirected;                                                                        \
    if (stat_ours(path, reinterpret_cast<struct stat *>(st), &result, &redirected)) return result; \
    return real(redirected.empty() ? path : redirected.c_str(), st);                               \
  }
STANDIN_STAT(stat, stat)
STANDIN_STAT(stat64, stat64)
STANDIN_STAT(lstat, stat)
STANDIN_STAT(lstat64, stat64)

#define STANDIN_XSTAT(NAME, STRUCT)                                                                \
  STANDIN_EXPORT int NAME(int version, const char *path, struct STRUCT *st) {                      \
    static auto real = next<int (*)(int, const char *, struct STRUCT *)>(#NAME);                   \
    int result;                                                                                    \
    std::string redirected;                                                                        \
    if (stat_ours(path, reinterpret_cast<struct stat *>(st), &result, &redirected)) return result; \
    return real(version, redirected.empty() ? path : redirected.c_str(), st);                      \
  }
STANDIN_XSTAT(__xstat, stat)
STANDIN_XSTAT(__xstat64, stat64)
STANDIN_XSTAT(__lxstat, stat)
STANDIN_XSTAT(__lxstat64, stat64)

#define STANDIN_FSTATAT(NAME, STRUCT)                                                 \
  STANDIN_EXPORT int NAME(int dir, const char *path, struct STRUCT *st, int flags) {  \
    static auto real = next<int (*)(int, const char *, struct STRUCT *, int)>(#NAME); \
    if (path[0] == '/') {                                                             \
      int result;                                                                     \
      std::string redirected;                                                         \
      if (stat_ours(path, reinterpret_cast<struct stat *>(st), &result, &redirected)) \
        return result;                                                                \
      if (!redirected.empty()) return real(dir, redirected.c_str(), st, flags);       \
    }                                                                                 \
    return real(dir, path, st, flags);                                                \
  }
STANDIN_FSTATAT(fstatat, stat)
STANDIN_FSTATAT(fstatat64, stat64)

STANDIN_EXPORT int access(const char *path, int how) {
  static access_fn real = next<access_fn>("access");
  bool ours;
  int result = access_ours(path, how, &ours);
  if (ours) return result;
  resolved r = resolve(path);
  return real(r.what == resolved::redirect ? r.path.c_str() : path, how);
}

STANDIN_EXPORT int euidaccess(const char *path, int how) {
  static access_fn real = next<access_fn>("euidaccess");
  bool ours;
  int result = access_ours(path, how, &ours);
  if (ours) return result;
  resolved r = resolve(path);
  return real(r.what == resolved::redirect ? r.path.c_str() : path, how);
}

STANDIN_EXPORT int faccessat(int dir, const char *path, int how, int flags) {
  static faccessat_fn real = next<faccessat_fn>("faccessat");
  if (path[0] == '/') {
    bool ours;
    int result = access_ours(path, how, &ours);
    if (ours) return result;
    resolved r = resolve(path);
    if (r.what == resolved::redirect) return real(dir, r.path.c_str(), how, flags);
  }
  return real(dir, path, how, flags);
}

STANDIN_EXPORT int close(int fd) {
  static close_fn real = next<close_fn>("close");
  if (is_node(fd)) {
    std::lock_guard<std::mutex> guard(standin().lock);
    if (ppdev_file *file = file_of(fd)) {
      file->port->close(*file);
      open_files().erase(fd);
    }
    node_fd[fd] = false;
  }
  return real(fd);
}

STANDIN_EXPORT ssize_t read(int fd, void *buffer, size_t size) {
  static rw_fn real = next<rw_fn>("read");
  if (is_node(fd)) return fail(EIO);
  return real(fd, buffer, size);
}

STANDIN_EXPORT ssize_t write(int fd, const void *buffer, size_t size) {
  static wr_fn real = next<wr_fn>("write");
  if (is_node(fd)) return fail(EIO);
  return real(fd, buffer, size);
}

STANDIN_EXPORT int ioctl(int fd, unsigned long request, ...) {
  static ioctl_fn real = next<ioctl_fn>("ioctl");
  va_list args;
  va_start(args, request);
  void *arg = va_arg(args, void *);
  va_end(args);
  if (!is_node(fd)) return real(fd, request, arg);
  std::unique_lock<std::mutex> lock(standin().lock);
  ppdev_file *file = file_of(fd);
  if (!file) return fail(EBADF);
  int result = file->port->ioctl(*file, request, arg, lock);
  return result < 0 ? fail(-result) : result;
}

STANDIN_EXPORT int ioperm(unsigned long, unsigned long, int) { return fail(EPERM); }

STANDIN_EXPORT int iopl(int) { return fail(EPERM); }
