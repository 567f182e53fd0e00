// SPDX-License-Identifier: GPL-2.0-or-later
#include "in_process_cartridge.h"

#include <csignal>
#include <cstdlib>
#include <memory>
#include <vector>

#include "cable_port.h"
#include "cartsim_options.h"
#include "cartsim_session.h"

namespace {

class in_process_cable : public port_backend {
public:
  in_process_cable(emulated_cartridge &cartridge, in_process_cable **slot)
      : cartridge_(cartridge), slot_(slot) {
    *slot_ = this;
  }
  in_process_cable(const in_process_cable &) = delete;
  in_process_cable &operator=(const in_process_cable &) = delete;

  // A cable its owner lets go of is unplugged, as a closed socket is.
  ~in_process_cable() override {
    end();
    *slot_ = nullptr;
  }

  void write_register(unsigned offset, uint8_t value) override {
    if (hang_up_asked_) end();
    if (ended_) return;
    if (offset == PORT_DATA)
      cartridge_.on_data(value);
    else if (offset == PORT_CONTROL)
      cartridge_.on_control(value);
    end_on_hangup();
  }

  uint8_t read_status() override {
    if (ended_) return CABLE_UNPLUGGED_STATUS;
    uint8_t status = cartridge_.on_status_read();
    end_on_hangup();
    return status;
  }

  bool unplugged() const override { return ended_; }

  // The program's end closes the cable.
  void end() {
    if (ended_) return;
    ended_ = true;
    cartridge_.on_disconnect();
  }

  // The cartridge's answer to the message that made it hang up still
  // arrives; nothing after it does.
  void end_on_hangup() {
    if (cartridge_.wants_hangup()) end();
  }

  // The answer under way still arrives; the PC's next write finds the cable
  // gone.
  void ask_hang_up() { hang_up_asked_ = true; }

private:
  emulated_cartridge &cartridge_;
  in_process_cable **slot_;  // where the cartridge's owner finds this cable
  bool ended_ = false;
  bool hang_up_asked_ = false;
};

std::vector<std::string> option_words(const std::string &all) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    lines.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace

struct in_process_cartridge::parts {
  cartsim_options options;
  cartsim_session session;
  in_process_cable *cable = nullptr;  // owned by whoever connected it; null once gone
};

namespace {

// Every cartridge started in this process.
std::vector<in_process_cartridge::parts *> *started = nullptr;

// At the program's end, every cable still plugged in closes (the cartridge
// sees the disconnect); registered at the first connection, so that it runs
// before the ends of what the program set up until then. A cable whose owner
// (such as a port table set up later) lets go of it first closes then.
void close_cables() {
  for (auto *parts : *started)
    if (parts->cable) parts->cable->end();
}

// Then the state is written back and the log closed; registered at the
// first start.
void finish_sessions() {
  for (auto *parts : *started) parts->session.finish();
}

}  // namespace

in_process_cartridge *in_process_cartridge::start(const std::string &option_lines,
                                                  std::string &error) {
  std::vector<std::string> words = {"cartsim", "run"};
  for (auto &w : option_words(option_lines)) words.push_back(w);
  words.insert(words.end(), {"--", "tool"});
  std::vector<const char *> argv;
  for (const auto &w : words) argv.push_back(w.c_str());
  auto *parts = new in_process_cartridge::parts;
  if (!parse_cartsim_args(static_cast<int>(argv.size()), argv.data(), parts->options, error)) {
    delete parts;
    return nullptr;
  }
  // The cartridge alone: the PSX's CPU is the cartsim program's, and no
  // program runs in here.
  parts->options.cpu = false;
  if (!parts->session.start(parts->options, error)) {
    delete parts;
    return nullptr;
  }
  if (!started) {
    started = new std::vector<in_process_cartridge::parts *>;  // lives as long as the program
    std::atexit(finish_sessions);
  }
  started->push_back(parts);
  static auto *handles = new std::vector<std::unique_ptr<in_process_cartridge>>;
  handles->emplace_back(new in_process_cartridge);
  handles->back()->parts_ = parts;
  return handles->back().get();
}

int in_process_cartridge::lpt() const { return parts_->options.lpt; }

std::unique_ptr<port_backend> in_process_cartridge::connect() {
  static bool close_registered = false;
  auto cable = std::make_unique<in_process_cable>(parts_->session.cartridge(), &parts_->cable);
  parts_->session.cartridge().on_connect();
  cable->end_on_hangup();  // hangup=0: the cable closes before any message
  if (!close_registered) {
    close_registered = true;
    std::atexit(close_cables);
  }
  return cable;
}

void in_process_cartridge::act_at_line(const std::string &prefix, int count, int signal) {
  auto seen = std::make_shared<int>(0);
  parts *p = parts_;
  p->session.set_line_listener([=](const std::string &line) {
    if (line.rfind(prefix, 0) != 0 || ++*seen != count) return;
    if (signal != 0)
      std::raise(signal);
    else if (p->cable)
      p->cable->ask_hang_up();
  });
}
