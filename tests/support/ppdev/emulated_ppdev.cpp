// SPDX-License-Identifier: GPL-2.0-or-later
#include "emulated_ppdev.h"

#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cable_port.h"
#include "in_process_cartridge.h"

namespace {

// Control bits parport_pc lets a driver write: the four control lines, the
// interrupt enable and the data direction.
constexpr uint8_t CONTROL_LINES = 0x0F;
constexpr uint8_t CONTROL_IRQ = 0x10;
constexpr uint8_t CONTROL_REVERSE = 0x20;

const char *request_name(unsigned long request) {
  switch (request) {
    case PPCLAIM:
      return "PPCLAIM";
    case PPRELEASE:
      return "PPRELEASE";
    case PPEXCL:
      return "PPEXCL";
    case PPYIELD:
      return "PPYIELD";
    case PPRSTATUS:
      return "PPRSTATUS";
    case PPRDATA:
      return "PPRDATA";
    case PPWDATA:
      return "PPWDATA";
    case PPRCONTROL:
      return "PPRCONTROL";
    case PPWCONTROL:
      return "PPWCONTROL";
    case PPFCONTROL:
      return "PPFCONTROL";
    case PPDATADIR:
      return "PPDATADIR";
    case PPGETMODES:
      return "PPGETMODES";
    case PPSETMODE:
      return "PPSETMODE";
    case PPGETMODE:
      return "PPGETMODE";
    case PPNEGOT:
      return "PPNEGOT";
    case PPSETPHASE:
      return "PPSETPHASE";
    case PPGETPHASE:
      return "PPGETPHASE";
    case PPGETFLAGS:
      return "PPGETFLAGS";
    case PPSETFLAGS:
      return "PPSETFLAGS";
    case PPCLRIRQ:
      return "PPCLRIRQ";
    case PPWCTLONIRQ:
      return "PPWCTLONIRQ";
    case PPSETTIME:
      return "PPSETTIME";
    case PPGETTIME:
      return "PPGETTIME";
    default:
      return "ioctl";
  }
}

}  // namespace

standin_state &standin() {
  // Never destroyed: programs close ports from their own exit handlers.
  static auto *state = new standin_state;
  return *state;
}

void emulated_port::log(const char *what, int value, int result) {
  int fd = standin().log_fd;
  if (fd < 0) return;
  char line[96];
  int n;
  if (result < 0)
    n = std::snprintf(line, sizeof line, "parport%d %s %s\n", config_.number, what,
                      strerrorname_np(-result) ? strerrorname_np(-result) : "error");
  else if (value >= 0)
    n = std::snprintf(line, sizeof line, "parport%d %s %02x\n", config_.number, what, value);
  else
    n = std::snprintf(line, sizeof line, "parport%d %s\n", config_.number, what);
  if (n > 0 && ::write(fd, line, static_cast<size_t>(n)) < 0) {
    // A log that cannot be written loses lines, never the job.
  }
}

port_backend *emulated_port::cable() {
  if (!cable_tried_) {
    cable_tried_ = true;
    if (!config_.cartsim.empty()) {
      // Started at the first register access rather than with the
      // library, when all of the program (and of cartsim's code) is
      // set up.
      std::string error;
      if (in_process_cartridge *cartridge = in_process_cartridge::start(config_.cartsim, error))
        cable_ = cartridge->connect();
      else
        std::fprintf(stderr, "ppdev stand-in: parport%d: cartsim in process: %s\n", config_.number,
                     error.c_str());
    } else if (!config_.socket.empty()) {
      std::string error;
      // Register accesses one by one, as ppdev carries them: no batches.
      cable_ = cable_port_connect(config_.socket, &error, "", false);
      if (!cable_)
        std::fprintf(stderr, "ppdev stand-in: parport%d: cannot connect to %s: %s\n",
                     config_.number, config_.socket.c_str(), error.c_str());
    }
  }
  return cable_.get();
}

void emulated_port::flush() {
  if (cable_) cable_->flush();
}

void emulated_port::write_data(uint8_t value) {
  data_ = value;
  if (port_backend *c = cable()) c->write_register(PORT_DATA, value);
}

void emulated_port::write_control(uint8_t value) {
  control_ = value & (CONTROL_LINES | CONTROL_IRQ | CONTROL_REVERSE);
  if (port_backend *c = cable()) c->write_register(PORT_CONTROL, control_);
}

uint8_t emulated_port::read_status() {
  port_backend *c = cable();
  return c ? c->read_status() : CABLE_UNPLUGGED_STATUS;
}

int emulated_port::claim(ppdev_file &file, std::unique_lock<std::mutex> &lock) {
  if (file.claimed) return -EINVAL;  // "you've already got it"
  if (!file.registered) {
    // Registering the device: an exclusive one needs the port to itself,
    // and nobody joins a port registered exclusively.
    const bool others = config_.lp || config_.held_ms > 0 || devices_ > 0;
    if ((file.exclusive && others) || exclusive_registered_ || config_.held_exclusive)
      return -ENXIO;
    file.registered = true;
    ++devices_;
    if (file.exclusive) exclusive_registered_ = true;
  }
  // Another process has the port claimed: the kernel sleeps until it lets
  // go, and a signal ends the sleep.
  if (config_.held_ms > 0) {
    auto now = std::chrono::steady_clock::now();
    if (!hold_started_) {
      hold_started_ = true;
      hold_end_ = now + std::chrono::milliseconds(config_.held_ms);
    }
    while (now < hold_end_) {
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(hold_end_ - now).count();
      timespec pause{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
      lock.unlock();
      int rc = nanosleep(&pause, nullptr);
      lock.lock();
      if (rc != 0 && errno == EINTR) return -EINTR;
      now = std::chrono::steady_clock::now();
    }
  }
  // Another file of this process has it: that would sleep for ever in a
  // single-threaded program, so the wait is bounded.
  if (claimer_ && claimer_ != &file) {
    auto limit = std::chrono::milliseconds(standin().config.block_limit_ms);
    if (!released_.wait_for(lock, limit, [this] { return claimer_ == nullptr; })) {
      std::fprintf(stderr, "ppdev stand-in: parport%d: PPCLAIM would block for ever\n",
                   config_.number);
      return -EINTR;
    }
  }
  claimer_ = &file;
  file.claimed = true;
  // The port driver restores this device's control state and ppdev turns
  // the port's interrupt on: two control writes the peripheral sees.
  write_control(file.saved_control);
  write_control(control_ | CONTROL_IRQ);
  return 0;
}

int emulated_port::release(ppdev_file &file) {
  if (!file.claimed) return -EINVAL;
  file.saved_control = control_;
  file.claimed = false;
  claimer_ = nullptr;
  flush();
  released_.notify_all();
  return 0;
}

void emulated_port::close(ppdev_file &file) {
  if (file.claimed) release(file);
  if (file.registered) {
    --devices_;
    if (file.exclusive) exclusive_registered_ = false;
  }
  flush();
}

int emulated_port::ioctl(ppdev_file &file, unsigned long request, void *arg,
                         std::unique_lock<std::mutex> &lock) {
  const char *name = request_name(request);
  ++ioctls_;
  if (config_.gone_after >= 0 && ioctls_ > config_.gone_after) {
    log(name, -1, -ENODEV);
    return -ENODEV;
  }
  auto *byte = static_cast<unsigned char *>(arg);
  auto *number = static_cast<int *>(arg);
  int result = 0;
  int shown = -1;

  // What needs no claim.
  switch (request) {
    case PPCLAIM:
      result = claim(file, lock);
      log(name, -1, result);
      return result;
    case PPEXCL:
      // Only before the device is registered.
      result = file.registered ? -EBUSY : 0;
      if (result == 0) file.exclusive = true;
      log(name, -1, result);
      return result;
    case PPGETMODES:
      *number = config_.modes;
      log(name, config_.modes, 0);
      return 0;
    case PPSETMODE:
      file.mode = *number;
      log(name, *number, 0);
      return 0;
    case PPGETMODE:
      *number = file.mode;
      log(name, file.mode, 0);
      return 0;
    case PPSETPHASE:
      file.phase = *number;
      return 0;
    case PPGETPHASE:
      *number = file.phase;
      return 0;
    case PPGETFLAGS:
    case PPSETFLAGS:
      if (request == PPGETFLAGS) *number = 0;
      return 0;
    case PPSETTIME:
      return 0;
    case PPGETTIME:
      std::memset(arg, 0, 16);
      return 0;
    default:
      break;
  }
  if (!file.claimed) {
    log(name, -1, -EINVAL);  // "claim the port first"
    return -EINVAL;
  }
  switch (request) {
    case PPRELEASE:
      result = release(file);
      break;
    case PPYIELD:
      break;
    case PPRSTATUS:
      *byte = read_status();
      shown = *byte;
      break;
    case PPRDATA:
      // Reversed, the lines float high: nothing on the cable drives them.
      *byte = (control_ & CONTROL_REVERSE) ? 0xFF : data_;
      shown = *byte;
      break;
    case PPWDATA:
      write_data(*byte);
      shown = *byte;
      break;
    case PPRCONTROL:
      *byte = control_ & CONTROL_LINES;
      shown = *byte;
      break;
    case PPWCONTROL:
      write_control(static_cast<uint8_t>((control_ & ~CONTROL_LINES) | (*byte & CONTROL_LINES)));
      shown = *byte;
      break;
    case PPFCONTROL: {
      auto *frob = static_cast<ppdev_frob_struct *>(arg);
      uint8_t mask = frob->mask, value = frob->val;
      uint8_t next = control_;
      if (mask & CONTROL_REVERSE)
        next = static_cast<uint8_t>((next & ~CONTROL_REVERSE) | (value & CONTROL_REVERSE));
      mask &= CONTROL_LINES;
      next = static_cast<uint8_t>((next & ~mask) | (value & mask));
      write_control(next);
      shown = next;
      break;
    }
    case PPDATADIR:
      write_control(
          static_cast<uint8_t>(*number ? control_ | CONTROL_REVERSE : control_ & ~CONTROL_REVERSE));
      shown = *number ? 1 : 0;
      break;
    case PPNEGOT:
      // The cartridge speaks no IEEE 1284 mode beyond compatibility.
      shown = *number;
      result = *number == IEEE1284_MODE_COMPAT ? 0 : -EIO;
      break;
    case PPCLRIRQ:
      *number = 0;
      break;
    case PPWCTLONIRQ:
      break;
    default:
      result = -ENOTTY;
      break;
  }
  log(name, shown, result);
  return result;
}
