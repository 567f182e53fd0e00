// SPDX-License-Identifier: GPL-2.0-or-later
// The emulated ports' /proc/sys/dev/parport tree, as real files in a
// temporary directory that the intercepted paths are sent to.
#pragma once

#include <string>

#include "standin_config.h"

// The tree of these ports: a directory per port (parportN) with base-addr,
// irq and modes, and the "default" directory. It is written when first
// looked up (config must outlive it).
void proc_tree_create(const standin_config &config);
// The directory standing for /proc/sys/dev/parport.
std::string proc_tree_path();
// The file standing for /sys/kernel/security/lockdown.
std::string proc_tree_lockdown_path();
// Removes the tree again (at exit), if this process wrote it.
void proc_tree_remove();
