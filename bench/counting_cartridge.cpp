// SPDX-License-Identifier: GPL-2.0-or-later
#include "counting_cartridge.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "cartlink.h"
#include "data_pattern.h"
#include "port_io.h"
#include "psx_exe.h"

namespace {

constexpr uint16_t BENCH_BASE = 0x378;

// Counts each register operation and hands it to the cartridge.
class counting_port : public port_backend {
public:
  counting_port(emulated_cartridge &cartridge, std::shared_ptr<register_counts> counts)
      : cartridge_(cartridge), counts_(std::move(counts)) {}

  void write_register(unsigned offset, uint8_t value) override {
    // Any offset other than PORT_DATA is counted and passed on as a control write.
    if (offset == PORT_DATA) {
      ++counts_->data_writes;
      cartridge_.on_data(value);
    } else {
      ++counts_->control_writes;
      cartridge_.on_control(value);
    }
  }
  uint8_t read_status() override {
    ++counts_->status_reads;
    return cartridge_.on_status_read();
  }

private:
  // A plain reference: the port table owns this backend, so the cartridge has to outlive its entry
  // there.
  emulated_cartridge &cartridge_;
  std::shared_ptr<register_counts> counts_;
};

// There is room for one saved pair, so quiet_begin and quiet_end must alternate and not nest.
int saved_stdout = -1;
int saved_stderr = -1;

}  // namespace

register_counts protocol_minimum(uint64_t probes, uint64_t bytes) {
  register_counts c;
  c.control_writes = 1;
  // For 2 probes and 10 bytes this gives 1 + 4 + 40 = 45 data writes, beside 4 + 60 = 64 status
  // reads.
  c.data_writes = 1 + 2 * probes + 4 * bytes;
  c.status_reads = 2 * probes + 6 * bytes;
  return c;
}

// 65636 bytes are 256 full blocks and a rest of 100: 256 * 276 + 120 = 70776. Zero bytes need no
// block and give 0.
uint64_t blocks_frame_bytes(uint64_t n) {
  uint64_t full = n / 256, rest = n % 256;
  return full * block_frame_bytes(256) + (rest ? block_frame_bytes(rest) : 0);
}

counting_cartridge::counting_cartridge(uint8_t mode)
    : counts_(std::make_shared<register_counts>()) {
  cartridge_state state = fresh_cartridge_state();
  state.mode = mode;
  cartridge_ = std::make_unique<emulated_cartridge>(cartridge_config{}, std::move(state));
  cartridge_->keep_log(false);
  cartridge_->on_connect();
  // The cartridge must exist by now, as the port binds to it. Selecting the port afterwards sends
  // the selection's writes through the counter.
  port_table_install(1, std::make_unique<counting_port>(*cartridge_, counts_), BENCH_BASE);
  link_select_port(lpt_base_address(1));
}

// The body runs before the members are destroyed, so the link lets go of the port while the
// cartridge still exists.
counting_cartridge::~counting_cartridge() {
  link_select_port(0);
  port_table_reset();
}

void quiet_begin() {
  // Text buffered earlier must leave now, or it would end up in /dev/null.
  std::fflush(stdout);
  std::fflush(stderr);
  saved_stdout = dup(STDOUT_FILENO);
  saved_stderr = dup(STDERR_FILENO);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  close(null);
}

void quiet_end() {
  // Flushed while the descriptors still point at /dev/null; later, the job's buffered output would
  // appear on the restored streams.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_stdout, STDOUT_FILENO);
  dup2(saved_stderr, STDERR_FILENO);
  close(saved_stdout);
  close(saved_stderr);
}

namespace {

bool write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write; it also reports errors
  // from the final flush.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

bool write_pattern_file(const std::string &path, uint64_t n) {
  return write_bytes(path, pattern(static_cast<size_t>(n), 1));
}

bool write_exe_file(const std::string &path, uint64_t body, uint32_t text, uint32_t pc) {
  // psx_exe takes pc before text, the reverse of this function's parameters.
  return write_bytes(path, psx_exe(pc, text, pattern(static_cast<size_t>(body), 2)));
}
