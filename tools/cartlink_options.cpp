// SPDX-License-Identifier: GPL-2.0-or-later
#include "cartlink_options.h"

#include <cstring>

#include "cartlink_numbers.h"
#include "suggestions.h"

namespace {

const char *const classic_tools[] = {"runexe",  "upload",   "dumpram",
                                     "dumprom", "flashrom", "cartver"};

bool set_port(cartlink_line &line, const std::string &, const std::string &value) {
  if (value.size() != 1 || value[0] < '1' || value[0] > '4') {
    line.error = "port " + quoted_word(value) + ": wants a port number from 1 to 4";
    return false;
  }
  line.port = value[0] - '0';
  line.port_given = true;
  return true;
}

// An option whose value may not be empty; wanted says what it is.
bool set_text(std::optional<std::string> &field, cartlink_line &line, const std::string &name,
              const std::string &value, const char *wanted) {
  if (value.empty()) {
    line.error = "option " + name + " wants " + wanted;
    return false;
  }
  field = value;
  return true;
}

bool set_backup(cartlink_line &line, const std::string &name, const std::string &value) {
  if (!set_text(line.backup, line, name, value, "a file name")) return false;
  if (*line.backup != "-") return true;
  line.error =
      "option --backup wants a file: a backup on standard output is no file that rom flash "
      "could put back";
  return false;
}

bool set_device(cartlink_line &line, const std::string &name, const std::string &value) {
  return set_text(line.device, line, name, value,
                  "a device (parport:NAME, a device path, unix:PATH or ssh:HOST)");
}

bool set_log(cartlink_line &line, const std::string &name, const std::string &value) {
  return set_text(line.log, line, name, value, "a file name");
}

bool set_allow(cartlink_line &line, const std::string &name, const std::string &value) {
  if (!set_text(line.allow, line, name, value, "classes: read, write, run, flash")) return false;
  size_t at = 0;
  while (at <= value.size()) {
    size_t comma = value.find(',', at);
    const std::string word =
        value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (word != "read" && word != "write" && word != "run" && word != "flash") {
      line.error = "--allow " + quoted_word(word) + ": the classes are read, write, run and flash";
      return false;
    }
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return true;
}

bool more_verbose(cartlink_line &line, const std::string &name, const std::string &) {
  line.verbose += name == "-vv" ? 2 : 1;
  return true;
}

// Every option the command takes: its names, the value it wants (nullptr:
// a flag), its line in cartlink --help (nullptr: the command's help shows
// it) and what it does (a flag sets its field, or calls take). A new option
// is one entry here; parsing, help and the suggestions for a misspelt word
// all read this table.
const cartlink_option option_table[] = {
    {"-p", "--port", "N", "LPTN, 1 to 4 (default 1)", set_port, nullptr},
    {"-P", "--device", "DEVICE",
     "the port for LPTN: parport:NAME, a device path,\nunix:PATH or "
     "ssh:[USER@]HOST[:PORT][/PORTSPEC]\n(another machine's port), as CARTLINK_LPTn takes it",
     set_device, nullptr},
    {"-v", "-vv", nullptr, "one line per cartridge command on stderr;\n-vv with handshake figures",
     more_verbose, nullptr},
    {nullptr, "--log", "FILE", "append those lines, with figures, to FILE", set_log, nullptr},
    {nullptr, "--json", nullptr, "the result as one JSON object on stdout", nullptr,
     &cartlink_line::json},
    {"-q", "--quiet", nullptr, "no messages but problems", nullptr, &cartlink_line::quiet},
    {"-h", "--help", nullptr, "help, of the command if one is given", nullptr,
     &cartlink_line::help},
    {nullptr, "--version", nullptr, "version, build date, libieee1284 version", nullptr,
     &cartlink_line::version},
    {nullptr, "--backup", "FILE", nullptr, set_backup, nullptr},
    {nullptr, "--no-backup", nullptr, nullptr, nullptr, &cartlink_line::no_backup},
    {nullptr, "--no-verify", nullptr, nullptr, nullptr, &cartlink_line::no_verify},
    {nullptr, "--force", nullptr, nullptr, nullptr, &cartlink_line::force},
    {nullptr, "--zero-bss", nullptr, nullptr, nullptr, &cartlink_line::zero_bss},
    {nullptr, "--stdio", nullptr, nullptr, nullptr, &cartlink_line::stdio},
    {nullptr, "--allow", "CLASSES", nullptr, set_allow, nullptr},
};

const cartlink_option *find_option(const std::string &name) {
  for (const cartlink_option &o : option_table)
    if ((o.short_name && name == o.short_name) || name == o.long_name) return &o;
  return nullptr;
}

// Every command; a new one is one entry here (and a line in run_command).
const cartlink_command command_table[] = {
    {"ports", nullptr, 0, "ports", "ports", "the LPT entries and the system's parallel ports"},
    {"status", nullptr, 0, "status", "status", "the cartridge's mode and version"},
    {"doctor", nullptr, 0, "doctor", "doctor", "check the port, from the kernel to the cartridge"},
    {"run", nullptr, 1, "run [--force] [--zero-bss] FILE", "run FILE",
     "load and start a PS-X EXE or MIPS ELF executable"},
    {"put", nullptr, 2, "put [--force] FILE|- ADDR", "put FILE|- ADDR",
     "write a file into PSX memory"},
    {"get", nullptr, 3, "get ADDR SIZE FILE|-", "get ADDR SIZE FILE|-",
     "save PSX memory to a file"},
    {"rom", "backup", 1, "rom backup FILE", "rom backup FILE", "save the cartridge ROM"},
    {"rom", "verify", 1, "rom verify FILE", "rom verify FILE", "compare the ROM with an image"},
    {"rom", "flash", 1, "rom flash FILE [--backup FILE | --no-backup] [--no-verify] [--force]",
     "rom flash FILE", "back up, program and verify the ROM"},
    {"rom", "info", 0, "rom info [FILE]", "rom info [FILE]",
     "boot headers and checksums of an image or the ROM", 1},
    {"rom", "last", 0, "rom last", "rom last", "how the last flash served here ended"},
    {"serve", nullptr, 0, "serve --stdio [-p N | -P DEVICE] [--allow CLASSES] [PORTSPEC]",
     "serve --stdio", "run cartlink -P ssh: jobs on this machine's port", 1},
};

// What users of other flash and memory tools type, and cartlink's word
// for it: offered when the word is unknown.
const word_alias other_tools_words[] = {
    {"--noverify", "--no-verify"},
    {"-n", "--no-verify"},
    {"--read", "rom backup"},
    {"-r", "rom backup"},
    {"--write", "rom flash"},
    {"-w", "rom flash"},
    {"--verify", "rom verify"},
    {"--verbose", "-v"},
    {"flash", "rom flash"},
    {"backup", "rom backup"},
    {"verify", "rom verify"},
    {"read", "rom backup"},
    {"write", "rom flash"},
    {"dump", "rom backup"},
    {"load", "run"},
    {"exec", "run"},
    {"version", "--version"},
};
const word_alias other_tools_rom_words[] = {
    {"read", "backup"}, {"dump", "backup"},   {"save", "backup"},
    {"write", "flash"}, {"program", "flash"},
};

std::vector<std::string> option_words() {
  std::vector<std::string> words;
  for (const cartlink_option &o : option_table) {
    if (o.short_name) words.push_back(o.short_name);
    words.push_back(o.long_name);
  }
  return words;
}

std::vector<std::string> command_words() {
  std::vector<std::string> words = {"help"};
  for (const cartlink_command &c : command_table)
    if (words.back() != c.name) words.push_back(c.name);
  for (const char *tool : classic_tools) words.push_back(tool);
  return words;
}

std::vector<std::string> rom_words() {
  std::vector<std::string> words;
  for (const cartlink_command &c : command_table)
    if (c.sub) words.push_back(c.sub);
  return words;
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
  } else if (word.size() > 2) {
    // A short option with its value in the same word: -p2.
    const cartlink_option *joined = find_option(word.substr(0, 2));
    if (joined && joined->value_name) {
      name = word.substr(0, 2);
      value = word.substr(2);
      has_value = true;
    }
  }
  const cartlink_option *option = find_option(name);
  if (!option) {
    line.error = "unknown option " + quoted_word(word) +
                 did_you_mean(name, option_words(), other_tools_words);
    return false;
  }
  if (!option->value_name) {
    if (has_value) {
      line.error = "option " + name + " takes no value";
      return false;
    }
    if (option->take) return option->take(line, name, "");
    line.*(option->flag) = true;
    return true;
  }
  if (!has_value) {
    if (i + 1 >= argc) {
      line.error = "option " + name + " wants a value";
      return false;
    }
    value = argv[++i];
  }
  return option->take(line, name, value);
}

bool any_option_given(const cartlink_line &l) {
  return l.port_given || l.json || l.quiet || l.help || l.version || l.force || l.no_verify ||
         l.no_backup || l.backup || l.zero_bss || l.device || l.verbose || l.log || l.stdio ||
         l.allow;
}

}  // namespace

std::span<const cartlink_option> cartlink_options() { return option_table; }
std::span<const cartlink_command> cartlink_commands() { return command_table; }
std::span<const char *const> classic_tool_names() { return classic_tools; }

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

std::string command_name(const std::vector<std::string> &words) {
  if (words.empty()) return "";
  for (const cartlink_command &c : command_table) {
    if (words[0] != c.name) continue;
    if (!c.sub) return c.name;
    if (words.size() > 1 && words[1] == c.sub) return words[0] + " " + c.sub;
  }
  return words[0] == "help" ? "help" : "";
}

std::string check_command(const cartlink_line &line) {
  if (line.words.empty()) return "no command given (cartlink --help lists them)";
  const std::string &name = line.words[0];
  const cartlink_command *shape = nullptr;
  bool known = false;
  for (const cartlink_command &s : command_table) {
    if (name != s.name) continue;
    known = true;
    if (!s.sub || (line.words.size() > 1 && line.words[1] == s.sub)) {
      shape = &s;
      break;
    }
  }
  if (!known) {
    std::string hint = did_you_mean(name, command_words(), other_tools_words);
    return "unknown command " + quoted_word(name) +
           (hint.empty() ? " (cartlink --help lists them)" : hint);
  }
  if (!shape) {
    if (line.words.size() < 2) return "rom wants backup, verify, flash, info or last";
    std::string hint = did_you_mean(line.words[1], rom_words(), other_tools_rom_words);
    return "unknown rom command " + quoted_word(line.words[1]) +
           (hint.empty() ? " (backup, verify, flash, info or last)" : hint);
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
  const bool serve = name == "serve";
  if ((line.stdio || line.allow) && !serve)
    return std::string(line.stdio ? "--stdio" : "--allow") + " belongs to serve only";
  if (serve && !line.stdio)
    return "serve wants --stdio: it speaks on its standard input and output, as ssh runs it";
  return "";
}
