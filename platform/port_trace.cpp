// SPDX-License-Identifier: GPL-2.0-or-later
#include "port_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "cable_vcd.h"

namespace {

class traced_port;
traced_port *active = nullptr;  // one trace at a time: the first port opened

class traced_port final : public port_backend {
public:
  explicit traced_port(std::unique_ptr<port_backend> inner) : inner_(std::move(inner)) {
    active = this;
  }
  ~traced_port() override { active = nullptr; }
  traced_port(const traced_port &) = delete;
  traced_port &operator=(const traced_port &) = delete;
  std::unique_ptr<port_backend> release() {
    active = nullptr;
    return std::move(inner_);
  }
  bool open(const char *path, std::string &error) {
    start_ = std::chrono::steady_clock::now();
    return vcd_.open(path, error, "cartlink",
                     "the port as the PC sees it; one sample per register access", "1 us");
  }

  void write_register(unsigned offset, uint8_t value) override {
    inner_->write_register(offset, value);
    if (offset == PORT_DATA) {
      data_ = value;
      sample();
    }
  }
  uint8_t read_status() override {
    status_ = inner_->read_status();
    sample();
    return status_;
  }
  bool unplugged() const override { return inner_->unplugged(); }
  const char *problem() const override { return inner_->problem(); }
  void flush() override { inner_->flush(); }
  // The batch runs below the trace; its replay comes through here access by
  // access, so the trace is that of the unbatched run.
  bool offers_batches() const override { return inner_->offers_batches(); }
  bool run_batch(const uint8_t *ops, size_t size) override { return inner_->run_batch(ops, size); }
  void end_batch() override { inner_->end_batch(); }
  int frames_per_batch() const override { return inner_->frames_per_batch(); }
  bool batch_left(bool *cut_short) const override { return inner_->batch_left(cut_short); }
  void park_batch(bool parked) override { inner_->park_batch(parked); }

  // Closes the file; what happens on the port from here on is not recorded.
  std::string end() {
    if (vcd_.close()) return "";
    return vcd_.error();
  }

private:
  // Real time in microseconds; accesses within one microsecond get the
  // following ones, so that every change keeps its own time stamp.
  void sample() {
    if (!vcd_.changes(data_, status_)) return;
    auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - start_)
                   .count();
    uint64_t time = static_cast<uint64_t>(now);
    if (time <= vcd_.last_time()) time = vcd_.last_time() + 1;
    // A write that fails (a full disk) closes the file; the job goes on
    // untraced, and port_trace_end() says so once the job is over.
    vcd_.sample(time, data_, status_);
  }

  std::unique_ptr<port_backend> inner_;
  cable_vcd vcd_;
  std::chrono::steady_clock::time_point start_;
  uint8_t data_ = 0;
  uint8_t status_ = 0x80;
};

}  // namespace

std::unique_ptr<port_backend> port_trace_wrap(std::unique_ptr<port_backend> backend) {
  const char *path = std::getenv("CARTLINK_TRACE");
  if (!path || !*path || active || !backend) return backend;
  auto traced = std::make_unique<traced_port>(std::move(backend));
  std::string error;
  if (!traced->open(path, error)) {
    std::fprintf(stderr, "CARTLINK_TRACE: %s; going on without a trace\n", error.c_str());
    return traced->release();
  }
  return traced;
}

std::string port_trace_end() {
  if (!active) return "";
  std::string error = active->end();
  if (error.empty()) return "";
  return "CARTLINK_TRACE: " + error + "; the trace is incomplete";
}
