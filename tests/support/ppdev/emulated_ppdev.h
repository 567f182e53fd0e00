// SPDX-License-Identifier: GPL-2.0-or-later
// The kernel side of ppdev for the emulated ports: which device a file
// handle registered, who has the port claimed, the PC registers, and what
// each ioctl does to them. The registers are wired to an emulated cartridge
// through the virtual cable, or to one inside this process. All of it runs under one lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "port_backend.h"
#include "standin_config.h"

class emulated_port;

// One open file of a port node (what the kernel keeps per struct file).
struct ppdev_file {
  emulated_port *port = nullptr;
  bool exclusive = false;   // PPEXCL asked for
  bool registered = false;  // a device is registered for this file
  bool claimed = false;
  uint8_t saved_control = 0x0C;  // control the port gets back at our claim
  int mode = 0x100;              // IEEE1284_MODE_COMPAT
  int phase = 0;
};

class emulated_port {
public:
  explicit emulated_port(const standin_port_config &config) : config_(config) {}

  const standin_port_config &config() const { return config_; }

  // Performs request for file; returns 0 or -errno. May block (a claim of
  // a port held elsewhere), with the lock released meanwhile.
  int ioctl(ppdev_file &file, unsigned long request, void *arg, std::unique_lock<std::mutex> &lock);
  // The file is closed: its claim and its device go.
  void close(ppdev_file &file);
  // Delivers writes still buffered for the cable.
  void flush();

private:
  int claim(ppdev_file &file, std::unique_lock<std::mutex> &lock);
  int release(ppdev_file &file);
  void write_data(uint8_t value);
  void write_control(uint8_t value);
  uint8_t read_status();
  port_backend *cable();
  void log(const char *what, int value, int result);

  standin_port_config config_;
  std::unique_ptr<port_backend> cable_;
  bool cable_tried_ = false;
  uint8_t data_ = 0;
  uint8_t control_ = 0x0C;  // what parport_pc leaves after probing
  int devices_ = 0;         // devices registered by files of this process
  bool exclusive_registered_ = false;
  ppdev_file *claimer_ = nullptr;
  long ioctls_ = 0;
  bool hold_started_ = false;
  std::chrono::steady_clock::time_point hold_end_{};
  std::condition_variable released_;
};

// Process-wide state: the configuration and one emulated_port per port.
struct standin_state {
  standin_config config;
  std::vector<std::unique_ptr<emulated_port>> ports;
  int log_fd = -1;
  std::mutex lock;
};

standin_state &standin();
