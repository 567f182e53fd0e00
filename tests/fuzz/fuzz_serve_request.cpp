// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: what cartlink serve reads from a client before a job runs,
// and what the client reads from its ssh: setting.
//
// The input is words separated by NUL bytes. The first word's first byte
// chooses what reads the rest: a request's words against the classes the
// byte's low bits allow, SSH_ORIGINAL_COMMAND (the words joined by
// spaces), a PORTSPEC asked of a serve fixed to the first word's port, or
// an ssh: setting. Every refusal is one printable line; what passes keeps
// the rules (an allowed class, the fixed port, a host ssh cannot take for
// an option).
#include <cstdlib>
#include <string>
#include <vector>

#include "cartlink_options.h"
#include "cartlink_remote.h"
#include "fuzz_checks.h"
#include "fuzz_command_line.h"
#include "serve_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  fuzz_command_line input;
  if (!input.split(data + 1, size - 1)) return 0;
  const std::vector<std::string> &words = input.words;
  const uint8_t mode = data[0];

  switch (mode % 4) {
    case 0: {
      serve_classes allowed;
      allowed.read = mode & 0x10;
      allowed.write = mode & 0x20;
      allowed.run = mode & 0x40;
      allowed.flash = mode & 0x80;
      const std::string problem = check_request(words, allowed);
      check(printable_line(problem));
      if (problem.empty()) {
        std::vector<std::string> argv_words = {"cartlink"};
        argv_words.insert(argv_words.end(), words.begin(), words.end());
        std::vector<char *> argv;
        for (std::string &w : argv_words) argv.push_back(w.data());
        argv.push_back(nullptr);
        const cartlink_line line =
            parse_cartlink_line(static_cast<int>(argv_words.size()), argv.data());
        if (line.error.empty() && !line.help && !line.version) {
          check(line.classic.empty() && !line.port_given && !line.device);
          if (const char *needed = class_needed(line.words)) check(allowed.allows(needed));
          check(command_name(line.words) != "serve");
        }
      }
      break;
    }
    case 1: {
      std::string command;
      for (const std::string &w : words) command += (command.empty() ? "" : " ") + w;
      std::string portspec, problem;
      if (parse_original_command(command, portspec, problem))
        check(problem.empty() && portspec.find(' ') == std::string::npos);
      else
        check(!problem.empty());
      break;
    }
    case 2: {
      if (words.empty()) break;
      served_port fixed, port;
      std::string problem;
      if (!parse_portspec(words[0], fixed, problem)) {
        check(printable_line(problem));
        break;
      }
      const std::string asked = words.size() > 1 ? words[1] : "";
      if (choose_served_port(fixed, asked, port, problem))
        check(port.number == fixed.number && port.device == fixed.device);
      else
        check(!problem.empty());
      break;
    }
    case 3: {
      ssh_target target;
      std::string problem;
      const std::string value = "ssh:" + (words.empty() ? std::string() : words[0]);
      if (parse_ssh_target(value, target, problem)) {
        check(!target.host.empty() && target.host[0] != '-');
        check(target.user.empty() || target.user[0] != '-');
        check(target.portspec.find_first_of(" \t\n;&|$`'\"\\<>(){}*?[]~!#") == std::string::npos);
        check(target.host.find_first_of(" \t\n;&|$`'\"\\<>(){}*?[]~!#") == std::string::npos);
      } else {
        check(!problem.empty());
      }
      break;
    }
  }
  return 0;
}
