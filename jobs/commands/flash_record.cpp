// SPDX-License-Identifier: GPL-2.0-or-later
#include "flash_record.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "atomic_file.h"

namespace {

constexpr temp_name_pattern STATE_TEMP = {".", ".cartlink-partial-", ""};
constexpr const char *KEPT_PREFIX = "rom-before-flash-";
constexpr const char *RECORD_NAME = "last-flash";

bool make_folder(const std::string &path) {
  if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
  if (errno != ENOENT) return false;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return false;
  return make_folder(path.substr(0, slash)) && (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST);
}

bool write_whole(const std::string &path, const void *data, size_t size, std::string &problem) {
  atomic_file file;
  if (file.create(path, STATE_TEMP) && file.write(data, size) && file.commit()) return true;
  problem = "cannot write " + path + ": " + std::strerror(errno);
  return false;
}

// One line of the record: no line breaks or other control bytes in a value.
std::string one_line(const std::string &text) {
  std::string out = text;
  for (char &c : out)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return out;
}

}  // namespace

std::string state_folder(std::string &problem) {
  std::string base;
  if (const char *state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
    base = state;
  else if (const char *home = std::getenv("HOME"); home && *home)
    base = std::string(home) + "/.local/state";
  else {
    problem = "neither XDG_STATE_HOME nor HOME is set";
    return "";
  }
  const std::string folder = base + "/cartlink";
  if (!make_folder(folder)) {
    problem = "cannot make " + folder + ": " + std::strerror(errno);
    return "";
  }
  return folder;
}

namespace {

// Where a copy's name sorts: rom-before-flash-STAMP.bin, then its -2.bin,
// -3.bin, ... -10.bin when more are made within one second.
std::pair<std::string, unsigned long> copy_order(const std::string &name) {
  const std::string stem = name.substr(0, name.size() - 4);
  const size_t stamp_end = std::strlen(KEPT_PREFIX) + std::strlen("YYYYmmdd-HHMMSS");
  const std::string stamp = stem.substr(0, stamp_end);
  const std::string rest = stem.size() > stamp_end + 1 ? stem.substr(stamp_end + 1) : "";
  const bool number = !rest.empty() && rest.size() < 10 &&
                      rest.find_first_not_of("0123456789") == std::string::npos;
  return {stamp, number ? std::stoul(rest) : rest.empty() ? 1ul : 0ul};
}

}  // namespace

std::string keep_rom_copy(const std::vector<uint8_t> &rom, std::string &problem) {
  const std::string folder = state_folder(problem);
  if (folder.empty()) return "";
  std::vector<std::string> kept;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(KEPT_PREFIX, 0) == 0 && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".bin") == 0)
      kept.push_back(name);
  }
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  // The new copy sorts after every copy of its second, also one whose
  // name an older copy left free when it went.
  const std::string name = std::string(KEPT_PREFIX) + stamp;
  unsigned long n = 0;
  for (const std::string &k : kept)
    if (auto [s, at] = copy_order(k); s == name) n = std::max(n, at);
  std::string path = folder + "/" + name + (n == 0 ? "" : "-" + std::to_string(n + 1)) + ".bin";
  struct stat st;
  while (lstat(path.c_str(), &st) == 0)
    path = folder + "/" + name + "-" + std::to_string(++n + 1) + ".bin";
  if (!write_whole(path, rom.data(), rom.size(), problem)) return "";
  kept.push_back(path.substr(folder.size() + 1));

  // The names sort by their time: all but the newest few go.
  std::sort(kept.begin(), kept.end(), [](const std::string &a, const std::string &b) {
    return copy_order(a) < copy_order(b);
  });
  for (size_t i = 0; i + KEPT_ROM_COPIES < kept.size(); ++i)
    std::filesystem::remove(folder + "/" + kept[i], error);
  return path;
}

bool write_flash_record(const flash_record &r, std::string &problem) {
  const std::string folder = state_folder(problem);
  if (folder.empty()) return false;
  const std::string text = "when=" + one_line(r.when) + "\nimage=" + one_line(r.image) +
                           "\nport=" + one_line(r.port) + "\nrom_state=" + one_line(r.rom_state) +
                           "\nexit_status=" + std::to_string(r.exit_status) +
                           "\nclient_to_the_end=" + (r.client_to_the_end ? "yes" : "no") +
                           "\nkept_rom=" + one_line(r.kept_rom) + "\n";
  return write_whole(folder + "/" + RECORD_NAME, text.data(), text.size(), problem);
}

bool read_flash_record(flash_record &r, std::string &problem) {
  r = flash_record{};
  const std::string folder = state_folder(problem);
  if (folder.empty()) return false;
  const std::string path = folder + "/" + RECORD_NAME;
  std::ifstream in(path);
  if (!in) {
    if (errno != ENOENT) problem = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "when") r.when = value;
    if (key == "image") r.image = value;
    if (key == "port") r.port = value;
    if (key == "rom_state") r.rom_state = value;
    if (key == "exit_status") r.exit_status = std::atoi(value.c_str());
    if (key == "client_to_the_end") r.client_to_the_end = value == "yes";
    if (key == "kept_rom") r.kept_rom = value;
  }
  return true;
}
