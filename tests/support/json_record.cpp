// SPDX-License-Identifier: GPL-2.0-or-later
#include "json_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "json_writer.h"
#include "process_runner.h"

namespace {

bool runs_cartlink_with_json(const std::vector<std::string> &argv) {
  bool cartlink = false, json = false;
  for (const std::string &word : argv) {
    size_t slash = word.rfind('/');
    // Only the part after the last slash counts, and it must match whole: build/cartlink does,
    // cartlink-test does not. Every word is looked at, so cartlink may also be started through
    // another program.
    if (word.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, "cartlink") ==
        0)
      cartlink = true;
    if (word.find("--json") != std::string::npos) json = true;  // also inside a sh -c script
  }
  return cartlink && json;
}

}  // namespace

void record_json_run(const std::vector<std::string> &argv, bool out_captured,
                     const process_result &result) {
  const char *dir = std::getenv("CARTLINK_TEST_JSON_RECORDS");
  if (!dir || !*dir || !runs_cartlink_with_json(argv)) return;
  // The result is ignored: the directory may exist already, and if it cannot be made, the opens
  // below fail.
  mkdir(dir, 0777);
  std::string text = "{\"argv\": [";
  for (size_t i = 0; i < argv.size(); ++i) text += (i ? ", " : "") + json_string(argv[i]);
  text += "], \"status\": " + std::to_string(result.status) +
          ", \"killed_by\": " + std::to_string(result.killed_by) +
          ", \"stdout_captured\": " + (out_captured ? "true" : "false") +
          ", \"stdout\": " + json_string(result.out) + "}\n";
  // The pid keeps test processes that run at the same time apart, and O_EXCL makes later runs of
  // one process take the next free number, so no record is overwritten. After 1000 failed opens
  // the run goes unrecorded without a message.
  for (int n = 0; n < 1000; ++n) {
    std::string name =
        std::string(dir) + "/" + std::to_string(getpid()) + "-" + std::to_string(n) + ".json";
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!written) std::fprintf(stderr, "json_record: cannot write %s\n", name.c_str());
    return;
  }
}
