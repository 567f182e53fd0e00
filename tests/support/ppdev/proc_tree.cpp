// SPDX-License-Identifier: GPL-2.0-or-later
#include "proc_tree.h"

#include <linux/parport.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

// The tree is written when a path in it is first looked up, and only the
// process that wrote it removes it. Most processes that get the stand-in
// preloaded never look (a shell on its way to exec a tool, a child that
// execs or ends with _exit): they leave nothing behind, and a child of a
// process that has a tree never removes its parent's.
struct tree {
  std::mutex lock;
  const standin_config *config = nullptr;
  std::string root;
  pid_t owner = 0;
};

tree &the_tree() {
  static auto *t = new tree;
  return *t;
}

// The modes file lists the hardware's modes by name, as parport shows them.
std::string modes_text(int modes) {
  static const struct {
    int bit;
    const char *name;
  } names[] = {{PARPORT_MODE_PCSPP, "PCSPP"},   {PARPORT_MODE_TRISTATE, "TRISTATE"},
               {PARPORT_MODE_COMPAT, "COMPAT"}, {PARPORT_MODE_EPP, "EPP"},
               {PARPORT_MODE_ECP, "ECP"},       {PARPORT_MODE_DMA, "DMA"}};
  // Names come out in the table's order: PCSPP, TRISTATE and EPP together give
  // "PCSPP,TRISTATE,EPP". Bits without a row are left out, and 0 gives an empty text.
  std::string text;
  for (const auto &n : names)
    if (modes & n.bit) text += (text.empty() ? "" : ",") + std::string(n.name);
  return text;
}

void write_file(const std::filesystem::path &path, const std::string &text) {
  std::ofstream(path) << text;
}

std::string write_tree(const standin_config &config) {
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ppdev_standin.XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("ppdev stand-in: cannot create its /proc tree");
    _exit(98);
  }
  std::error_code ignored;
  // Kernel lockdown, so that the host's own setting never shows in a test.
  write_file(std::filesystem::path(pattern) / "lockdown",
             config.lockdown ? "none [integrity] confidentiality\n"
                             : "[none] integrity confidentiality\n");
  std::filesystem::path dir = std::filesystem::path(pattern) / "parport";
  std::filesystem::create_directory(dir, ignored);
  std::filesystem::create_directory(dir / "default", ignored);
  write_file(dir / "default" / "timeslice", "200\n");
  write_file(dir / "default" / "spintime", "500\n");
  for (const auto &port : config.ports) {
    auto own = dir / ("parport" + std::to_string(port.number));
    std::filesystem::create_directory(own, ignored);
    write_file(own / "base-addr",
               std::to_string(port.base) + "\t" + std::to_string(port.hibase) + "\n");
    write_file(own / "irq", std::to_string(port.irq) + "\n");
    write_file(own / "dma", "-1\n");
    write_file(own / "modes", modes_text(port.modes) + "\n");
    write_file(own / "spintime", "500\n");
    // The device that has the port claimed: another process's ppdev
    // while it holds the port exclusively.
    std::filesystem::create_directory(own / "devices", ignored);
    write_file(own / "devices" / "active", port.held_exclusive ? "ppdev0\n" : "none\n");
  }
  return pattern;
}

// The tree of this process, written on first use.
std::string root() {
  tree &t = the_tree();
  std::lock_guard<std::mutex> guard(t.lock);
  if (t.root.empty() || t.owner != getpid()) {
    t.root = write_tree(*t.config);
    t.owner = getpid();
  }
  return t.root;
}

}  // namespace

void proc_tree_create(const standin_config &config) {
  std::lock_guard<std::mutex> guard(the_tree().lock);
  the_tree().config = &config;
}

std::string proc_tree_path() { return root() + "/parport"; }

std::string proc_tree_lockdown_path() { return root() + "/lockdown"; }

void proc_tree_remove() {
  tree &t = the_tree();
  std::lock_guard<std::mutex> guard(t.lock);
  if (t.root.empty() || t.owner != getpid()) return;
  std::error_code ignored;
  std::filesystem::remove_all(t.root, ignored);
  t.root.clear();
}
