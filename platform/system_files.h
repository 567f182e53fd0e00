// SPDX-License-Identifier: GPL-2.0-or-later
// The system's own files that say how ports can be reached: whether raw
// I/O could open at all, and the USB printer adapters, which look like
// printer ports but can never drive the cartridge cable. Every path is
// read below CARTLINK_SYSTEM_ROOT when that is set (a fake tree in tests).
#pragma once

#include <string>
#include <vector>

// path ("/proc/modules") below the system root.
std::string system_path(const std::string &path);

// True when the kernel has module name loaded: listed in /proc/modules, or
// built in (its /sys/module entry is there all the same).
bool kernel_module_loaded(const std::string &name);

// True when raw port I/O could be tried: /dev/port is there.
bool raw_io_present();
// True when it could open: /dev/port is there and open to us.
bool raw_io_could_open();

// True for a port the system lists (libieee1284's name and filename,
// nullptr for none) that could be opened at all: a port the kernel knows
// (parportN) always, a legacy address that only raw I/O reaches only where
// /dev/port is there (the library lists those addresses on any machine).
bool parport_reachable(const char *name, const char *device_file);

// True for a USB printer adapter's node: /dev/usb/lpN or /dev/usblpN.
bool is_usb_printer_node(const std::string &path);

// The USB printer adapters present: their nodes under /dev/usb and the
// usbmisc class's lpN entries (as /dev/usb/lpN), each once, sorted.
std::vector<std::string> usb_printer_nodes();

// Why a USB printer adapter cannot serve, and what to use instead.
constexpr const char *USB_PRINTER_CANNOT = "it prints only; it cannot drive the cartridge cable";
constexpr const char *USB_PRINTER_INSTEAD = "use an onboard, PCI or PCIe port";
