// SPDX-License-Identifier: GPL-2.0-or-later
#include "cartlink_options.h"

#include <cstring>

#include "cartlink_numbers.h"

namespace {

const char *const classic_tools[] = {"runexe",  "upload",   "dumpram",
                                     "dumprom", "flashrom", "cartver"};

bool set_port(cartlink_line &line, const std::string &value) {
  if (value.size() != 1 || value[0] < '1' || value[0] > '4') {
    line.error = "port " + quoted_word(value) + ": wants a port number from 1 to 4";
    return false;
  }
  line.port = value[0] - '0';
  line.port_given = true;
  return true;
}

// Takes the option at argv[i]; advances i past a value it takes. False on
// a usage error.
bool take_option(cartlink_line &line, int argc, char **argv, int &i) {
  const std::string word = argv[i];
  std::string name = word, value;
  bool has_value = false;
  if (word.rfind("--", 0) == 0) {
    size_t eq = word.find('=');
    if (eq != std::string::npos) {
      name = word.substr(0, eq);
      value = word.substr(eq + 1);
      has_value = true;
    }
  } else if (word.size() > 2 && word[1] == 'p') {
    name = "-p";  // -p2
    value = word.substr(2);
    has_value = true;
  }
  auto needs_value = [&]() {
    if (has_value) return true;
    if (i + 1 >= argc) {
      line.error = "option " + name + " wants a value";
      return false;
    }
    value = argv[++i];
    return true;
  };
  auto flag = [&](bool &field) {
    if (has_value) {
      line.error = "option " + name + " takes no value";
      return false;
    }
    field = true;
    return true;
  };

  if (name == "-p" || name == "--port") return needs_value() && set_port(line, value);
  if (name == "--backup") {
    if (!needs_value()) return false;
    if (value.empty()) {
      line.error = "option --backup wants a file name";
      return false;
    }
    line.backup = value;
    return true;
  }
  if (name == "--json") return flag(line.json);
  if (name == "-q" || name == "--quiet") return flag(line.quiet);
  if (name == "-h" || name == "--help") return flag(line.help);
  if (name == "--version") return flag(line.version);
  if (name == "--force") return flag(line.force);
  if (name == "--zero-bss") return flag(line.zero_bss);
  if (name == "--no-verify") return flag(line.no_verify);
  if (name == "--no-backup") return flag(line.no_backup);
  line.error = "unknown option " + quoted_word(word);
  return false;
}

bool any_option_given(const cartlink_line &l) {
  return l.port_given || l.json || l.quiet || l.help || l.version || l.force || l.no_verify ||
         l.no_backup || l.backup || l.zero_bss;
}

// The arguments each command takes after its name (and sub-command).
struct command_shape {
  const char *name;
  const char *sub;  // nullptr: no sub-command
  size_t arguments;
  const char *usage;
  size_t optional = 0;  // arguments that may follow
};

const command_shape shapes[] = {
    {"ports", nullptr, 0, "ports"},
    {"status", nullptr, 0, "status"},
    {"run", nullptr, 1, "run [--force] [--zero-bss] FILE"},
    {"put", nullptr, 2, "put [--force] FILE|- ADDR"},
    {"get", nullptr, 3, "get ADDR SIZE FILE|-"},
    {"rom", "backup", 1, "rom backup FILE"},
    {"rom", "verify", 1, "rom verify FILE"},
    {"rom", "flash", 1, "rom flash FILE [--backup FILE | --no-backup] [--no-verify] [--force]"},
    {"rom", "info", 0, "rom info [FILE]", 1},
};

}  // namespace

bool is_classic_tool(const std::string &name) {
  for (const char *tool : classic_tools)
    if (name == tool) return true;
  return false;
}

cartlink_line parse_cartlink_line(int argc, char **argv) {
  cartlink_line line;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char *word = argv[i];
    if (!options_ended && std::strcmp(word, "--") == 0) {
      options_ended = true;
      continue;
    }
    if (!options_ended && word[0] == '-' && word[1] != '\0') {
      if (!take_option(line, argc, argv, i)) return line;
      continue;
    }
    if (line.words.empty() && is_classic_tool(word)) {
      if (any_option_given(line)) {
        line.error = std::string("options go after ") + word + "'s name, in its own form (" + word +
                     " -p2 ...)";
        return line;
      }
      line.classic = word;
      line.passthrough.assign(argv + i + 1, argv + argc);
      return line;
    }
    line.words.push_back(word);
  }
  return line;
}

std::string check_command(const cartlink_line &line) {
  if (line.words.empty()) return "no command given (cartlink --help lists them)";
  const std::string &name = line.words[0];
  const command_shape *shape = nullptr;
  bool known = false;
  for (const command_shape &s : shapes) {
    if (name != s.name) continue;
    known = true;
    if (!s.sub || (line.words.size() > 1 && line.words[1] == s.sub)) {
      shape = &s;
      break;
    }
  }
  if (!known) return "unknown command " + quoted_word(name) + " (cartlink --help lists them)";
  if (!shape) {
    if (line.words.size() < 2) return "rom wants backup, verify, flash or info";
    return "unknown rom command " + quoted_word(line.words[1]) + " (backup, verify, flash or info)";
  }
  const size_t given = line.words.size() - (shape->sub ? 2 : 1);
  if (given < shape->arguments || given > shape->arguments + shape->optional)
    return std::string(given < shape->arguments ? "missing arguments" : "too many arguments") +
           ": cartlink " + shape->usage;

  const bool flash = shape->sub && std::strcmp(shape->sub, "flash") == 0;
  const bool run = name == "run";
  const bool takes_force = run || name == "put";
  if ((line.backup || line.no_backup || line.no_verify) && !flash) {
    const char *option = line.backup ? "--backup" : line.no_backup ? "--no-backup" : "--no-verify";
    return std::string(option) + " belongs to rom flash only";
  }
  if (line.force && !flash && !takes_force) return "--force belongs to run, put and rom flash only";
  if (line.zero_bss && !run) return "--zero-bss belongs to run only";
  if (line.backup && line.no_backup) return "--backup and --no-backup exclude each other";
  return "";
}
