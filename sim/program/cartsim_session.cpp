// SPDX-License-Identifier: GPL-2.0-or-later
#include "cartsim_session.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include "cable_batch.h"
#include "memory_map.h"
#include "state_files.h"

namespace {

// The freeze fault: once the run of messages that began its block frame has
// been answered, the whole program stops (as if its machine had been
// paused), the tool left waiting in the middle of the frame, until a SIGCONT.
void freeze_if_asked(emulated_cartridge &cart) {
  if (cart.take_freeze()) std::raise(SIGSTOP);
}

// Disconnects are the natural moments to write the state back: a tool has
// just finished with the cartridge.
class saving_cartridge : public emulated_cartridge {
public:
  saving_cartridge(cartridge_config config, cartridge_state state, std::function<void()> saver,
                   bool batches)
      : emulated_cartridge(std::move(config), std::move(state)),
        saver_(std::move(saver)),
        batches_(batches) {}
  bool runs_batches() const override { return batches_; }
  // Saved before the disconnect is logged, so that whoever watches the log
  // finds the files written once the line is there.
  void on_disconnect() override {
    if (saver_) saver_();
    emulated_cartridge::on_disconnect();
  }
  void messages_end() override { freeze_if_asked(*this); }

private:
  std::function<void()> saver_;
  bool batches_;
};

// The cartridge as the cable sees it while the CPU runs: each call under the
// lock the CPU runs under, and a look for the CPU once the cable has moved
// (a command may have ended).
class shared_cartridge : public cable_peer {
public:
  shared_cartridge(emulated_cartridge &cart, std::mutex &lock, cpu_thread &cpu)
      : cart_(cart), lock_(lock), cpu_(cpu) {}
  void on_data(uint8_t value) override {
    auto hold = take();
    cart_.on_data(value);
    cpu_.cable_moved();
  }
  void on_control(uint8_t value) override {
    auto hold = take();
    cart_.on_control(value);
  }
  uint8_t on_status_read() override {
    auto hold = take();
    return cart_.on_status_read();
  }
  bool wants_hangup() const override {
    auto hold = take();
    return cart_.wants_hangup();
  }
  bool runs_batches() const override { return cart_.runs_batches(); }
  void on_connect() override {
    auto hold = take();
    connected_ = true;
    cart_.on_connect();
  }
  void on_disconnect() override {
    auto hold = take();
    cart_.on_disconnect();
    connected_ = false;
    cpu_.cable_moved();
  }
  // The lock for a run of messages: the CPU runs between runs, not between
  // the messages of one (a lock for each made a transfer four times slower).
  void messages_begin() override {
    run_ = take();
    in_run_ = true;
  }
  void messages_end() override {
    in_run_ = false;
    run_ = {};
    freeze_if_asked(cart_);  // its flag is the cable thread's alone
  }
  // A batch under one look at the lock, made on the cartridge itself rather
  // than through this wrapper's calls, operation by operation.
  bool run_batch(const uint8_t *ops, size_t size, std::vector<uint8_t> &answer,
                 std::string *error) override {
    auto hold = take();
    direct_cartridge direct{cart_, cpu_};
    return cable_run_batch_on(direct, ops, size, answer, error);
  }
  // Lock held.
  bool idle() const { return !connected_ || cart_.between_commands(); }

private:
  // The cartridge's calls as the batch makes them, with the lock held.
  struct direct_cartridge {
    emulated_cartridge &cart;
    cpu_thread &cpu;
    void on_data(uint8_t value) {
      cart.on_data(value);
      cpu.cable_moved();
    }
    void on_control(uint8_t value) { cart.on_control(value); }
    uint8_t on_status_read() { return cart.on_status_read(); }
    bool wants_hangup() const { return cart.wants_hangup(); }
  };

  // The lock, the CPU told that the cable waits for it; nothing to take
  // within a run of messages, which holds it already.
  std::unique_lock<std::mutex> take() const {
    if (in_run_) return {};
    cpu_.cable_waits();
    std::unique_lock<std::mutex> hold(lock_);
    cpu_.cable_has_it();
    return hold;
  }

  emulated_cartridge &cart_;
  std::mutex &lock_;
  cpu_thread &cpu_;
  bool connected_ = false;
  // Only the cable's thread calls the peer: these need no lock of their own.
  bool in_run_ = false;
  std::unique_lock<std::mutex> run_;
};

std::string hex8(uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

bool apply_loads(const cartsim_options &options, cartridge_state &state, std::string &error) {
  for (const memory_load &load : options.loads) {
    std::vector<uint8_t> data;
    if (!read_whole_file(load.file, PSX_RAM_SIZE, data, error)) {
      error = "--load: " + error;
      return false;
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
      const uint32_t address = load.address + static_cast<uint32_t>(i);
      if (!bus_writable(address)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "--load %s@%08x: byte %zu lands at %08x, outside PSX RAM and scratchpad",
                      load.file.c_str(), load.address, i, address);
        error = text;
        return false;
      }
      bus_write(state, address, data[i]);
    }
  }
  return true;
}

}  // namespace

cartsim_session::~cartsim_session() {
  if (log_file_) std::fclose(log_file_);
}

void cartsim_session::complain(const std::string &line) {
  std::fprintf(stderr, "cartsim: %s\n", line.c_str());
}

bool cartsim_session::start(const cartsim_options &options, std::string &error) {
  options_ = options;
  cartridge_state state = fresh_cartridge_state();
  if (options.state_dir && !load_state_dir(*options.state_dir, state, error)) return false;
  if (options.rom_file) {
    std::vector<uint8_t> rom;
    if (!read_whole_file(*options.rom_file, CART_ROM_SIZE, rom, error)) {
      error = "--rom: " + error;
      return false;
    }
    rom.resize(CART_ROM_SIZE, 0xFF);
    state.rom = std::move(rom);
  }
  if (options.mode) {
    // Setting the mode is a reset of the PSX: a destroyed reflash tool is back.
    state.mode = *options.mode;
    state.halted = false;
  }
  if (options.version_record) {
    const auto &record = *options.version_record;
    std::copy_n(record.begin(), 4, state.version_header.begin());
    state.version_text.assign(record.begin() + 4, record.end());
  }
  if (!apply_loads(options, state, error)) return false;

  if (options.log_file) {
    log_file_ = std::fopen(options.log_file->c_str(), "w");
    if (!log_file_) {
      error = "cannot create log file " + *options.log_file + ": " + std::strerror(errno);
      return false;
    }
  }
  if (options.trace_file && !trace_.open(*options.trace_file, error)) return false;

  cartridge_config config;
  config.rom_time = options.rom_time;
  config.flash_time = options.flash_time;
  config.faults = options.faults;
  if (options.after_exec_mode) config.after_exec_mode = *options.after_exec_mode;
  cart_ = std::make_unique<saving_cartridge>(
      config, std::move(state), [this] { save_after_connection(); }, options.batches);
  cart_->set_log_callback([this](const std::string &line) { log_line(line); });
  cart_->keep_log(false);
  if (trace_.is_open())
    cart_->set_line_observer([this](uint64_t time, uint8_t data, uint8_t status) {
      if (!trace_.is_open()) return;
      trace_.sample(time, data, status);
      if (trace_.failed()) complain(trace_.error());
    });
  if (options.cpu) {
    cpu_thread::hooks hooks;
    hooks.may_run = [this] { return static_cast<shared_cartridge &>(*shared_peer_).idle(); };
    hooks.stopped = [this](const psx_cpu &cpu) { program_stopped(cpu); };
    cpu_ = std::make_unique<cpu_thread>(cart_->state(), bus_lock_, std::move(hooks));
    shared_peer_ = std::make_unique<shared_cartridge>(*cart_, bus_lock_, *cpu_);
    cart_->set_executed_callback([this](uint32_t address) { cpu_->exec(address); });
    cart_->set_memory_written_callback(
        [this](uint32_t address, uint32_t length) { cpu_->memory_written(address, length); });
  }
  if (options.state_dir) {
    const std::string dir = *options.state_dir;
    cart_->set_rom_programmed_callback([this, dir] {
      std::string why;
      if (!save_rom_file(dir, cart_->state(), why))
        complain(why);
      else if (saved_)
        saved_->rom = cart_->state().rom;
    });
    saved_ = std::make_unique<cartridge_state>();
    if (!save_state_dir(dir, cart_->state(), nullptr, error)) return false;
    *saved_ = cart_->state();
  }
  return true;
}

cable_peer &cartsim_session::peer() {
  if (shared_peer_) return *shared_peer_;
  return *cart_;
}

void cartsim_session::start_cpu() {
  if (cpu_) cpu_->start();
}

// On the CPU's thread, the lock held: the cable waits while this is logged
// and saved.
void cartsim_session::program_stopped(const psx_cpu &cpu) {
  const cpu_stop &stop = *cpu.stop();
  log_line("program stopped " + std::string(stop.pc_exact ? "at " : "in the block at ") +
           hex8(stop.pc) + ": " + stop.text);
  log_program_io(cpu);
  if (options_.after_exit_mode) cart_->state().mode = *options_.after_exit_mode;
  save_program_file(cpu);
  save_after_connection();
}

// What the program did to the I/O ports, which nothing is behind: said when
// it stops, or when cartsim ends while it runs.
void cartsim_session::log_program_io(const psx_cpu &cpu) {
  if (cpu.io_reads() || cpu.io_writes())
    log_line("program's I/O: " + std::to_string(cpu.io_reads()) + " reads answered 0, " +
             std::to_string(cpu.io_writes()) + " writes ignored");
}

// program.txt in the state directory: how the program ended, or where it
// was when cartsim ended.
void cartsim_session::save_program_file(const psx_cpu &cpu) {
  if (!options_.state_dir) return;
  std::string text;
  if (const auto &stop = cpu.stop()) {
    text = "stop " + stop->word + "\npc " + hex8(stop->pc) + "\n";
    if (!stop->pc_exact) text += "pc-exact no\n";
    if (stop->address) text += "address " + hex8(*stop->address) + "\n";
  } else if (cpu.running()) {
    text = "running\npc " + hex8(cpu.pc()) + "\n";
  } else {
    return;
  }
  text += "instructions " + std::to_string(cpu.instructions()) + "\n";
  text += "io-reads " + std::to_string(cpu.io_reads()) + "\nio-writes " +
          std::to_string(cpu.io_writes()) + "\n";
  std::string why;
  if (!write_file_atomically(*options_.state_dir + "/program.txt",
                             std::vector<uint8_t>(text.begin(), text.end()), why))
    complain(why);
}

// Each command's log line comes once it has ended: its changes are saved
// first, so that a kill -9 loses at most the command in flight, and whoever
// watches the log finds them in the files once the line is there.
void cartsim_session::log_line(const std::string &line) {
  save_after_command();
  if (options_.log_stderr) std::fprintf(stderr, "cartsim: %s\n", line.c_str());
  if (log_file_) {
    std::fprintf(log_file_, "%s\n", line.c_str());
    if (std::fflush(log_file_) != 0 || std::ferror(log_file_)) {
      // A full disk: said once, the log stops, and the exit status tells.
      complain("cannot write log file " + *options_.log_file + ": " + std::strerror(errno));
      std::fclose(log_file_);
      log_file_ = nullptr;
      log_failed_ = true;
    }
  }
  if (listener_) listener_(line);
}

void cartsim_session::save_after_command() {
  if (!options_.state_dir || !saved_) return;
  std::string why;
  if (save_state_changes(*options_.state_dir, cart_->state(), cart_->take_memory_changes(), *saved_,
                         why)) {
    last_save_error_.clear();
  } else if (why != last_save_error_) {
    // Once, not for every block of a transfer; the save at the end tells
    // again if it still fails.
    complain(why);
    last_save_error_ = why;
  }
}

void cartsim_session::save_after_connection() {
  if (!options_.state_dir || !saved_) return;
  std::string why;
  if (!save_state_dir(*options_.state_dir, cart_->state(), saved_.get(), why)) complain(why);
}

bool cartsim_session::finish() {
  bool ok = true;
  if (cpu_) {
    cpu_->stop();
    if (cpu_->cpu().running()) {
      log_program_io(cpu_->cpu());
      save_program_file(cpu_->cpu());
    }
  }
  if (cart_ && options_.state_dir && saved_) {
    std::string why;
    if (!save_state_dir(*options_.state_dir, cart_->state(), saved_.get(), why)) {
      complain(why);
      ok = false;
    }
  }
  const bool trace_failed_before = trace_.failed();
  if (!trace_.close()) {
    if (!trace_failed_before) complain(trace_.error());
    ok = false;
  }
  if (log_failed_) ok = false;
  if (log_file_) {
    if (std::fclose(log_file_) != 0) {
      complain("cannot write log file " + *options_.log_file + ": " + std::strerror(errno));
      ok = false;
    }
    log_file_ = nullptr;
  }
  return ok;
}
