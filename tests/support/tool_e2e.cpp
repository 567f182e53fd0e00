// SPDX-License-Identifier: GPL-2.0-or-later
#include "tool_e2e.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

std::string tool_program(const std::string &name) {
  if (!name.empty() && name[0] == '/') return name;  // a program outside the tools folder
  if (name == "cartlink") return CARTLINK_PROGRAM;   // in bin/, not beside the classic tools
  return std::string(TOOLS_DIR) + "/" + name;
}

std::string in_process_tool_program(const std::string &name) {
  if (!name.empty() && name[0] == '/') return name;  // a program without the cartridge inside
  return std::string(IN_PROCESS_TOOLS_DIR) + "/" + name;
}

void ToolE2E::SetUp() {
  scratch_owner = std::make_unique<scratch_dir>();
  dir = scratch_owner->path();
  state = dir / ".cartsim-state";
  fs::create_directory(state);
}

void ToolE2E::TearDown() { scratch_owner.reset(); }

namespace {

// The whole file in one read (a byte at a time is slow in a debug build, and
// the state images are megabytes); empty when it cannot be read.
std::vector<uint8_t> file_bytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) return {};
  return bytes;
}

// No test may reach a real port: every table entry is empty unless cartsim
// sets its own.
void no_real_ports(process_options &options) {
  for (const char *name : {"CARTLINK_LPT1", "CARTLINK_LPT2", "CARTLINK_LPT3", "CARTLINK_LPT4"})
    options.env.emplace(name, "");
}

}  // namespace

tool_outcome ToolE2E::run(const std::string &tool, const std::vector<std::string> &args,
                          const std::vector<std::string> &sim_options, process_options extra) {
  fs::path log_file = dir / ".cartsim-log";
  fs::remove(log_file);
  // Every run starts from a fresh cartridge; the state left behind shows
  // what this run did to PSX memory and the ROM.
  fs::remove_all(state);
  fs::create_directory(state);
  process_options options = std::move(extra);
  // The PSX's CPU only for a test that wants the program run (--cpu on):
  // the others load data bytes as programs.
  std::vector<std::string> cartsim = {"--state",         state.string(), "--log-file",
                                      log_file.string(), "--cpu",        "off"};
  cartsim.insert(cartsim.end(), sim_options.begin(), sim_options.end());
  if (in_process) {
    EXPECT_FALSE(options.file_size_limit) << "a file size limit needs the cable";
    std::string lines;
    for (const auto &word : cartsim) lines += word + "\n";
    options.env["CARTSIM_IN_PROCESS"] = lines;
    options.argv.clear();
  } else {
    options.argv = {CARTSIM_PROGRAM, "run"};
    options.argv.insert(options.argv.end(), cartsim.begin(), cartsim.end());
    options.argv.push_back("--");
  }
  if (options.file_size_limit) {
    // The limit is for the tool alone: cartsim must still write its state.
    // A shell sets it (in 512-byte blocks) and ignores SIGXFSZ, so that a
    // write past it fails with EFBIG, then runs the tool in its place.
    std::string blocks = std::to_string((*options.file_size_limit + 511) / 512);
    options.argv.insert(
        options.argv.end(),
        {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f " + blocks + "; exec \"$0\" \"$@\""});
    options.file_size_limit.reset();
  } else if (!options.tool_shell.empty()) {
    options.argv.insert(options.argv.end(), {"/bin/sh", "-c", options.tool_shell});
  }
  options.argv.push_back(in_process ? in_process_tool_program(tool) : tool_program(tool));
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  if (options.cwd.empty()) options.cwd = dir.string();
  no_real_ports(options);

  tool_outcome outcome;
  outcome.result = run_process(options);
  std::ifstream in(log_file);
  for (std::string text; std::getline(in, text);) outcome.log.push_back(text);
  if (!outcome.log.empty() && outcome.log.back().rfind("disconnect", 0) == 0) {
    outcome.disconnect = outcome.log.back();
    outcome.log.pop_back();
  }
  return outcome;
}

process_result ToolE2E::run_alone(const std::string &tool, const std::vector<std::string> &args,
                                  const std::string &lpt1) {
  process_options options;
  options.argv = {tool_program(tool)};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = dir.string();
  no_real_ports(options);
  options.env["CARTLINK_LPT1"] = lpt1;
  return run_process(options);
}

void ToolE2E::put(const std::string &name, const std::vector<uint8_t> &bytes) const {
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void ToolE2E::put(const std::string &name, const std::string &text) const {
  put(name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> ToolE2E::get(const std::string &name) const { return file_bytes(dir / name); }

std::vector<std::string> ToolE2E::names() const {
  std::vector<std::string> result;
  for (const auto &e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.rfind(".cartsim", 0) != 0) result.push_back(n);
  }
  std::sort(result.begin(), result.end());
  return result;
}

std::string test_name(const std::string &description) {
  std::string name;
  for (char c : description) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      name += c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

std::string line(const char *format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

namespace {

// One of cartsim's state images: rom.bin, ram.bin or scratchpad.bin.
std::vector<uint8_t> state_image(const fs::path &state, const char *name, uintmax_t size) {
  std::vector<uint8_t> bytes = file_bytes(state / name);
  if (bytes.size() != size) {
    ADD_FAILURE() << "state file " << name << " holds " << bytes.size() << " bytes, not " << size;
    bytes.resize(size);
  }
  return bytes;
}

}  // namespace

std::vector<uint8_t> ToolE2E::ram(uint32_t address, size_t size) const {
  const std::vector<uint8_t> main_ram = state_image(state, "ram.bin", 0x200000);
  const std::vector<uint8_t> scratchpad = state_image(state, "scratchpad.bin", 0x400);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < size; ++i, ++address) {
    uint32_t physical = address & 0x1FFFFFFF;
    uint32_t segment = address >> 29;
    bool cached_or_plain = segment == 0 || segment == 4 || segment == 5;
    if (cached_or_plain && physical < 0x200000)
      bytes.push_back(main_ram[physical]);
    else if ((segment == 0 || segment == 4) && physical >= 0x1F800000 && physical < 0x1F800400)
      bytes.push_back(scratchpad[physical - 0x1F800000]);
    else
      bytes.push_back(0xFF);
  }
  return bytes;
}

std::vector<uint8_t> ToolE2E::rom() const { return state_image(state, "rom.bin", 0x80000); }
