// SPDX-License-Identifier: GPL-2.0-or-later
// The memory behind cartlink gdb: the cartridge's block commands through
// the jobs' block loops (256-byte blocks, each tried as the jobs try them),
// with put's refusals for writes and run's checks for a load of the ELF
// file given. Every message goes to stderr through a job_context of its
// own for each packet, so that a long session holds nothing it has said.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gdb_session.h"
#include "job_context.h"

// A range of the ELF file's load, and why a load of it is refused ("" when
// it is not), without and with force.
struct gdb_load_check {
  std::string path;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // address, size
  std::string problem, forced_problem;
};

class gdb_cartridge : public gdb_target {
public:
  gdb_cartridge(const job_context &base, gdb_load_check load)
      : base_(base), load_(std::move(load)) {}

  bool read(uint32_t address, uint8_t *data, size_t size) override;
  bool write(uint32_t address, const uint8_t *data, size_t size, bool force) override;
  bool start(uint32_t address) override;
  bool status(std::string &text) override;
  bool rom_backup(const std::string &path, std::string &text) override;

  // For clients on a TCP port, who may be anyone that reaches it: monitor
  // rom backup writes only a new file in the current folder.
  void backups_here_only() { backups_here_only_ = true; }

private:
  job_context fresh() const;
  bool wake(job_context &ctx);

  job_context base_;
  gdb_load_check load_;
  bool awake_ = false;  // woken, and the mode seen to serve memory reads
  bool backups_here_only_ = false;
};
