// SPDX-License-Identifier: GPL-2.0-or-later
// Drives a ppdev node with the calls given as arguments and prints one line
// per call: what a ppdev client such as QEMU's parallel chardev sees. Run
// with the emulated ppdev preloaded. Calls:
//   open PATH | open64 PATH | openat PATH | fopen PATH   (read and write)
//   excl | claim | release | yield | wdata HH | rdata | wcontrol HH |
//   rcontrol | fcontrol MASK VAL | datadir N | rstatus | getmodes |
//   setmode N | getmode | negot N | read | write | close   (numbers in hex)
//   proc FILE    prints a file of /proc/sys/dev/parport (its first line)
//   exec CALLS   runs the probe again in this process with the calls after it
//   _exit        ends at once, without the exit handlers
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void result(const std::string &call, long rc, int value = -1) {
  if (rc < 0)
    std::printf("%s: %s\n", call.c_str(), strerrorname_np(errno));
  else if (value >= 0)
    std::printf("%s: %02x\n", call.c_str(), value);
  else
    std::printf("%s: ok\n", call.c_str());
}

int hex(const char *text) { return static_cast<int>(std::strtol(text, nullptr, 16)); }

}  // namespace

int main(int argc, char **argv) {
  int fd = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string call = argv[i];
    auto next = [&]() -> const char * { return i + 1 < argc ? argv[++i] : ""; };
    unsigned char byte = 0;
    int number = 0;
    if (call == "open" || call == "open64" || call == "openat" || call == "fopen") {
      const char *path = next();
      if (call == "open") fd = open(path, O_RDWR);
      if (call == "open64") fd = open64(path, O_RDWR | O_CLOEXEC);
      if (call == "openat") fd = openat(AT_FDCWD, path, O_RDWR);
      if (call == "fopen") {
        FILE *f = fopen(path, "r+");
        fd = f ? fileno(f) : -1;
      }
      result(call, fd);
    } else if (call == "excl") {
      result(call, ioctl(fd, PPEXCL));
    } else if (call == "claim") {
      result(call, ioctl(fd, PPCLAIM));
    } else if (call == "release") {
      result(call, ioctl(fd, PPRELEASE));
    } else if (call == "yield") {
      result(call, ioctl(fd, PPYIELD));
    } else if (call == "wdata") {
      byte = static_cast<unsigned char>(hex(next()));
      result(call, ioctl(fd, PPWDATA, &byte));
    } else if (call == "rdata") {
      int rc = ioctl(fd, PPRDATA, &byte);
      result(call, rc, byte);
    } else if (call == "wcontrol") {
      byte = static_cast<unsigned char>(hex(next()));
      result(call, ioctl(fd, PPWCONTROL, &byte));
    } else if (call == "rcontrol") {
      int rc = ioctl(fd, PPRCONTROL, &byte);
      result(call, rc, byte);
    } else if (call == "fcontrol") {
      ppdev_frob_struct frob{};
      frob.mask = static_cast<unsigned char>(hex(next()));
      frob.val = static_cast<unsigned char>(hex(next()));
      result(call, ioctl(fd, PPFCONTROL, &frob));
    } else if (call == "datadir") {
      number = hex(next());
      result(call, ioctl(fd, PPDATADIR, &number));
    } else if (call == "rstatus") {
      int rc = ioctl(fd, PPRSTATUS, &byte);
      result(call, rc, byte);
    } else if (call == "getmodes") {
      int rc = ioctl(fd, PPGETMODES, &number);
      result(call, rc, number);
    } else if (call == "setmode") {
      number = hex(next());
      result(call, ioctl(fd, PPSETMODE, &number));
    } else if (call == "getmode") {
      int rc = ioctl(fd, PPGETMODE, &number);
      result(call, rc, number);
    } else if (call == "negot") {
      number = hex(next());
      result(call, ioctl(fd, PPNEGOT, &number));
    } else if (call == "read") {
      char buffer[4];
      result(call, read(fd, buffer, sizeof buffer));
    } else if (call == "write") {
      result(call, write(fd, "x", 1));
    } else if (call == "close") {
      result(call, close(fd));
      fd = -1;
    } else if (call == "proc") {
      const std::string path = std::string("/proc/sys/dev/parport/") + next();
      char line[128] = "";
      FILE *f = fopen(path.c_str(), "r");
      if (f == nullptr || fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
      if (f != nullptr) fclose(f);
      std::printf("proc: %s", f != nullptr ? line : "none\n");
    } else if (call == "exec") {
      std::fflush(stdout);
      execv("/proc/self/exe", argv + i);
      result(call, -1);
      return 1;
    } else if (call == "_exit") {
      std::fflush(stdout);
      _exit(0);
    } else {
      std::printf("%s: unknown call\n", call.c_str());
      return 2;
    }
  }
  return 0;
}
