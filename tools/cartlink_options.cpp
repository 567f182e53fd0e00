// SPDX-License-Identifier: GPL-2.0-or-later
#include "cartlink_options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cartlink_jobs.h"
#include "cartlink_numbers.h"
#include "port_table.h"
#include "printable_text.h"
#include "suggestions.h"

namespace {

// The classic tools, from the build's list of them (CARTLINK_CLASSIC_TOOLS).
const char *const classic_tools[] = {CARTLINK_CLASSIC_TOOL_NAMES};

// The value is compared as a single character, so "02", "+2" and an empty value are refused along
// with "5". port_given is kept beside port because port has a default: any_option_given could not
// tell a typed -p 1 from no option at all.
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
  // Reached only with a value that is not empty, so a later reader may take an empty text to mean
  // that the option was not given. A repeated option overwrites the field, and the last one
  // counts.
  field = value;
  return true;
}

// The field already holds "-" when this refuses it. That does no harm to the parse, because
// parse_cartlink_line stops at the first false and hands the line back with error set.
bool set_backup(cartlink_line &line, const std::string &name, const std::string &value) {
  if (!set_text(line.backup, line, name, value, "a file name")) return false;
  if (*line.backup != "-") return true;
  line.error =
      "option --backup wants a file: a backup on standard output is no file that rom flash "
      "could put back";
  return false;
}

// The settings --device takes, from the port kinds: "parport:NAME, a
// device path or unix:PATH".
const std::string device_settings = port_settings_text(standard_port_kinds());

}  // namespace

// Returns an empty text when there is nothing to object to: the value has no scheme at all, or its
// scheme belongs to a known kind. Otherwise the result is the message itself, to which set_device
// adds the option's name. With "abc:1" the colon is at 3, and the kind named in the message is
// "abc:", colon included.
std::string unknown_port_kind(const std::string &value) {
  // A scheme as URLs have it: a letter, then letters, digits, "+", "-" or
  // ".", up to the first colon.
  const size_t colon = value.find(':');
  // A path such as /dev/parport0 ends here, having no colon and no letter in front. The cast
  // matters: std::isalpha is undefined for a negative value, which a byte above 0x7f gives where
  // char is signed.
  if (colon == std::string::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(value[0])))
    return "";
  // The first character has been checked, so this starts at 1. One character outside the set means
  // that the colon is part of something else: in "lab/x:1" the slash at 3 ends the search, and the
  // value passes as a path.
  for (size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "";
  }
  const std::vector<port_kind> kinds = standard_port_kinds();
  if (port_kind_of(kinds, value)) return "";
  return printable(value) + " is of no port kind (" + printable(value.substr(0, colon + 1)) +
         "); give " + device_settings;
}

namespace {

// Its line in cartlink --help, broken before the last "or".
std::string device_help() {
  std::string settings = device_settings;
  // Only the space before "or" is overwritten, so the length stays the same: "a, b or c" becomes
  // "a, b", a line break, then "or c". A text without " or " stays on one line.
  if (size_t last = settings.rfind(" or "); last != std::string::npos) settings[last] = '\n';
  return "the port for LPTN: " + settings + ", as CARTLINK_LPTn takes it";
}
// The order of definition counts here. Objects of one source file are constructed from top to
// bottom: device_help() reads device_settings, and option_table below keeps this string's c_str().
// Moving this line above the first or below the second would use a string not yet constructed. It
// must also stay unchanged afterwards, or the table's pointer could dangle.
const std::string device_help_text = device_help();

bool set_device(cartlink_line &line, const std::string &name, const std::string &value) {
  // The text built for wanted is a temporary. Its c_str() stays valid until the end of this full
  // expression, which covers the call, so set_text may read it but must not keep it.
  if (!set_text(line.device, line, name, value, ("a device (" + device_settings + ")").c_str()))
    return false;
  if (const std::string problem = unknown_port_kind(value); !problem.empty()) {
    line.error = "option " + name + ": " + problem;
    return false;
  }
  return true;
}

bool set_log(cartlink_line &line, const std::string &name, const std::string &value) {
  return set_text(line.log, line, name, value, "a file name");
}

// Checks each class but stores the text as typed, so whoever reads allow has to split it again.
// The order is free, and a class named twice passes.
bool set_allow(cartlink_line &line, const std::string &name, const std::string &value) {
  if (!set_text(line.allow, line, name, value, "classes: read, write, run, flash")) return false;
  size_t at = 0;
  // The bound is <= so that an empty last word is looked at too. In "read," the comma is at 4 and
  // at becomes 5, the size; substr there gives an empty word, which is refused. With < the
  // trailing comma would pass.
  while (at <= value.size()) {
    size_t comma = value.find(',', at);
    const std::string word =
        value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (word != "read" && word != "write" && word != "run" && word != "flash") {
      line.error = "--allow " + quoted_word(word) + ": the classes are read, write, run and flash";
      return false;
    }
    // Must come before at moves on: npos + 1 wraps round to 0, and the loop would start again from
    // the first word without end.
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return true;
}

bool set_elf(cartlink_line &line, const std::string &name, const std::string &value) {
  return set_text(line.elf, line, name, value, "a file name");
}

// [HOST:]PORT, the port a decimal number up to 65535 (0: any free one).
bool set_listen(cartlink_line &line, const std::string &name, const std::string &value) {
  // The last colon divides host from port, so a host may contain colons itself: "[::1]:3333"
  // splits into "[::1]" and "3333".
  const size_t colon = value.rfind(':');
  const std::string port = colon == std::string::npos ? value : value.substr(colon + 1);
  const bool host_given = colon != std::string::npos && colon > 0;
  // number has to be settled before std::stoul runs, since that throws on an empty text or one
  // without leading digits; the || below skips it when number is false. Five digits at most also
  // keep the value within range of the conversion. ":3333" fails for its empty host, while "99999"
  // passes here and is refused as above 65535.
  bool number = !port.empty() && port.size() <= 5 && (colon == std::string::npos || host_given);
  for (char c : port) number = number && c >= '0' && c <= '9';
  if (!number || std::stoul(port) > 65535) {
    line.error = "option " + name + " wants [HOST:]PORT, PORT a number from 0 to 65535, not " +
                 quoted_word(value);
    return false;
  }
  // The whole text is kept, host included; the number was needed for the check alone.
  line.listen = value;
  return true;
}

// at is optional and is set only once the word has been read, so address 0 stays distinct from no
// --at, which check_command depends on for console.
bool set_at(cartlink_line &line, const std::string &name, const std::string &value) {
  uint32_t at = 0;
  std::string problem;
  if (!parse_hex_word("address", value, at, problem)) {
    line.error = name + " " + problem;
    return false;
  }
  line.at = at;
  return true;
}

// Seconds: a decimal number above 0, a fraction allowed.
bool set_timeout(cartlink_line &line, const std::string &name, const std::string &value) {
  char *end = nullptr;
  errno = 0;
  // For an empty value strtod is not called and end stays null. The condition below therefore has
  // to test value.empty() before it looks at *end.
  const double seconds = value.empty() ? 0 : std::strtod(value.c_str(), &end);
  // strtod takes more than this option allows: signs, leading spaces, exponents, hexadecimal, inf
  // and nan. The search for other characters refuses those, so "1e3" fails although it converts to
  // 1000. "1.2.3" fails at *end, where the conversion stopped at the second point. Writing
  // !(seconds > 0) instead of seconds <= 0 would catch a NaN as well. The upper limit is 1000000
  // seconds.
  if (value.empty() || *end != '\0' || errno != 0 || !(seconds > 0) || seconds > 1e6 ||
      value.find_first_not_of("0123456789.") != std::string::npos) {
    line.error = "option " + name + " wants seconds, a number above 0, not " + quoted_word(value);
    return false;
  }
  line.timeout = seconds;
  return true;
}

// Takes the three words after --get, in the order address, size, file. Unlike the set_ functions
// it appends, so each --get on the line adds one range and they keep the order in which they were
// typed. Nothing is appended unless all three words pass.
bool add_get(cartlink_line &line, const std::string &name, const std::vector<std::string> &values) {
  memory_get get;
  std::string problem;
  // The order of the three calls matters: check_range needs both numbers, and || stops at the
  // first failure, so problem holds the message of the word that was wrong first.
  if (!parse_hex_word("address", values[0], get.address, problem) ||
      !parse_hex_word("size", values[1], get.size, problem) ||
      !check_range(values[1], get.address, get.size, problem)) {
    line.error = name + " " + problem;
    return false;
  }
  if (values[2].empty() || values[2] == "-") {
    line.error = name + " wants a file to save to, not " + quoted_word(values[2]) +
                 " (standard output carries the program's output)";
    return false;
  }
  get.path = values[2];
  line.gets.push_back(get);
  return true;
}

// The levels add up: -v -v gives 2, the same as -vv, and -v -vv gives 3. name tells the two
// spellings apart because they share one table entry.
bool more_verbose(cartlink_line &line, const std::string &name, const std::string &) {
  line.verbose += name == "-vv" ? 2 : 1;
  return true;
}

// "a, b and c".
std::string word_list(const std::vector<std::string> &words, const char *last) {
  // What goes before word i depends on whether another follows. With three words, i = 1 has 2 < 3
  // and gets ", ", while i = 2 gets " and ". Two words give "a and b", a single word stands alone,
  // and an empty list gives an empty text.
  std::string text;
  for (size_t i = 0; i < words.size(); ++i)
    text += (i == 0 ? "" : i + 1 < words.size() ? ", " : std::string(" ") + last + " ") + words[i];
  return text;
}

// Every option the command takes: its names, the value it wants (nullptr:
// a flag), its line in cartlink --help (nullptr: the command's help shows
// it) and what it does (a flag sets its field, or calls take). A new option
// is one entry here; parsing, help and the suggestions for a misspelt word
// all read this table.
const cartlink_option option_table[] = {
    {"-p", "--port", "N", "LPTN, 1 to 4 (default 1)", set_port, nullptr},
    {"-P", "--device", "DEVICE", device_help_text.c_str(), set_device, nullptr},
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
    {nullptr, "--full", nullptr, nullptr, nullptr, &cartlink_line::full},
    {nullptr, "--force", nullptr, nullptr, nullptr, &cartlink_line::force},
    {nullptr, "--zero-bss", nullptr, nullptr, nullptr, &cartlink_line::zero_bss},
    {nullptr, "--stdio", nullptr, nullptr, nullptr, &cartlink_line::stdio},
    {nullptr, "--allow", "CLASSES", nullptr, set_allow, nullptr},
    {nullptr, "--console", nullptr, nullptr, nullptr, &cartlink_line::console},
    {nullptr, "--elf", "FILE", nullptr, set_elf, nullptr},
    {nullptr, "--at", "ADDRESS", nullptr, set_at, nullptr},
    {nullptr, "--timeout", "SECONDS", nullptr, set_timeout, nullptr},
    {nullptr, "--get", "ADDRESS SIZE FILE", nullptr, nullptr, nullptr, 3, add_get},
    {nullptr, "--listen", "[HOST:]PORT", nullptr, set_listen, nullptr},
};

// Matches whole names only; "=value" and joined values are split off by take_option first.
// short_name may be null and must be tested before the comparison, whereas long_name is set in
// every entry. The pointer leads into the static table and stays valid.
const cartlink_option *find_option(const std::string &name) {
  for (const cartlink_option &o : option_table)
    if ((o.short_name && name == o.short_name) || name == o.long_name) return &o;
  return nullptr;
}

// The words after a command's name and sub-command.
const std::string &argument(const cartlink_line &line, size_t i) {
  // For jobs alone, after check_command has accepted the line: the result of find_command is used
  // unchecked, and i must be below the number of arguments given. With the words rom, flash, a.bin
  // argument 0 is words[2]; with run, a.bin it is words[1]. The reference lives as long as line
  // does.
  return line.words[(line.words.size() > 1 && find_command(line.words)->sub ? 2 : 1) + i];
}

// Shared by console and run --console. A missing --elf becomes an empty name, which cannot be
// mistaken for a given one because set_elf refuses an empty value.
console_options console_settings(const cartlink_line &line) {
  console_options options;
  options.elf = line.elf.value_or("");
  options.at = line.at;
  options.timeout = line.timeout;
  options.gets = line.gets;
  return options;
}

// Both branches fill the job's options by position, zero_bss first and force second. Two flags in
// the wrong order would still compile.
job_result run_run(job_context &ctx, const cartlink_line &line, const command_numbers &) {
  if (line.console)
    return run_console_job(ctx, argument(line, 0), {line.zero_bss, line.force},
                           console_settings(line));
  return run_job(ctx, argument(line, 0), {line.zero_bss, line.force});
}

job_result run_put(job_context &ctx, const cartlink_line &line, const command_numbers &n) {
  return put_job(ctx, argument(line, 0), n.address, line.force);
}

// The file is argument 2. Arguments 0 and 1 are the address and the size, which arrive as numbers
// in n; the table entry for get names these positions, and the two have to agree.
job_result run_get(job_context &ctx, const cartlink_line &line, const command_numbers &n) {
  return get_job(ctx, n.address, n.size, argument(line, 2));
}

// An empty backup means that no --backup was given, since set_backup lets no empty name through.
// check_command has already refused --backup together with --no-backup, so the job does not
// receive both.
job_result run_rom_flash(job_context &ctx, const cartlink_line &line, const command_numbers &) {
  rom_flash_options options;
  options.backup = line.backup.value_or("");
  options.no_backup = line.no_backup;
  options.no_verify = line.no_verify;
  options.full = line.full;
  options.force = line.force;
  return rom_flash_job(ctx, argument(line, 0), options);
}

// GDB's usual port for a remote stub, which the PSX editor templates use.
const char GDB_DEFAULT_LISTEN[] = "3333";

// An empty listen text tells the job to use standard input and output. --stdio would override a
// --listen here, but check_command refuses the pair before a job runs, so no typed address is
// dropped.
job_result run_gdb(job_context &ctx, const cartlink_line &line, const command_numbers &) {
  return gdb_job(
      ctx, {line.elf.value_or(""), line.stdio ? "" : line.listen.value_or(GDB_DEFAULT_LISTEN)});
}

// Every command: its words, its line in cartlink --help, its job and what
// the run does around it. A new one is one entry here; parsing, the help
// overview, the "did you mean" suggestions and the run all read it.
const cartlink_command command_table[] = {
    {.name = "ports",
     .sub = nullptr,
     .arguments = 0,
     .usage = "ports",
     .brief = "ports",
     .summary = "the LPT entries and the system's parallel ports",
     .run = [](job_context &ctx, const cartlink_line &,
               const command_numbers &) { return ports_job(ctx); },
     .cartridge = cartridge_use::none},
    {.name = "status",
     .sub = nullptr,
     .arguments = 0,
     .usage = "status",
     .brief = "status",
     .summary = "the cartridge's mode and version",
     .run = [](job_context &ctx, const cartlink_line &,
               const command_numbers &) { return status_job(ctx); }},
    {.name = "doctor",
     .sub = nullptr,
     .arguments = 0,
     .usage = "doctor",
     .brief = "doctor",
     .summary = "check the port, from the kernel to the cartridge",
     .run = [](job_context &ctx, const cartlink_line &,
               const command_numbers &) { return doctor_job(ctx); },
     .cartridge = cartridge_use::own},
    {.name = "run",
     .sub = nullptr,
     .arguments = 1,
     .usage = "run [--force] [--zero-bss] [--console [--at ADDRESS] [--timeout SECONDS] "
              "[--get ADDRESS SIZE FILE]...] FILE",
     .brief = "run FILE",
     .summary = "load and start a PS-X EXE or MIPS ELF executable",
     .run = run_run,
     .input_argument = 0,
     .force = true,
     .zero_bss = true,
     .console_options = "--console --at --timeout --get",
     .served_class = "run"},
    {.name = "console",
     .sub = nullptr,
     .arguments = 0,
     .usage = "console --elf FILE|--at ADDRESS [--timeout SECONDS] [--get ADDRESS SIZE FILE]...",
     .brief = "console --elf FILE",
     .summary = "print a running program's console output",
     .run = [](job_context &ctx, const cartlink_line &line,
               const command_numbers &) { return console_job(ctx, console_settings(line)); },
     .console_options = "--elf --at --timeout --get"},
    {.name = "put",
     .sub = nullptr,
     .arguments = 2,
     .usage = "put [--force] FILE|- ADDR",
     .brief = "put FILE|- ADDR",
     .summary = "write a file into PSX memory",
     .run = run_put,
     .address_argument = 1,
     .input_argument = 0,
     .force = true,
     .served_class = "write"},
    {.name = "get",
     .sub = nullptr,
     .arguments = 3,
     .usage = "get ADDR SIZE FILE|-",
     .brief = "get ADDR SIZE FILE|-",
     .summary = "save PSX memory to a file",
     .run = run_get,
     .stdout_argument = 2,
     .address_argument = 0,
     .size_argument = 1},
    {.name = "rom",
     .sub = "backup",
     .arguments = 1,
     .usage = "rom backup [--force] FILE",
     .brief = "rom backup FILE",
     .summary = "save the cartridge ROM",
     .run =
         [](job_context &ctx, const cartlink_line &line, const command_numbers &) {
           return rom_backup_job(ctx, argument(line, 0), line.force);
         },
     .stdout_argument = 0,
     .force = true},
    {.name = "rom",
     .sub = "verify",
     .arguments = 1,
     .usage = "rom verify FILE",
     .brief = "rom verify FILE",
     .summary = "compare the ROM with an image",
     .run = [](job_context &ctx, const cartlink_line &line,
               const command_numbers &) { return rom_verify_job(ctx, argument(line, 0)); },
     .input_argument = 0},
    {.name = "rom",
     .sub = "flash",
     .arguments = 1,
     .usage = "rom flash FILE [--backup FILE | --no-backup] [--no-verify] [--full] [--force]",
     .brief = "rom flash FILE",
     .summary = "back up, program and verify the ROM",
     .run = run_rom_flash,
     .input_argument = 0,
     .force = true,
     .flash_options = true,
     .served_class = "flash"},
    {.name = "rom",
     .sub = "info",
     .arguments = 0,
     .usage = "rom info [FILE]",
     .brief = "rom info [FILE]",
     .summary = "boot headers and checksums of an image or the ROM",
     .optional = 1,
     .run =
         [](job_context &ctx, const cartlink_line &line, const command_numbers &) {
           // "rom info" alone is two words, and argument(line, 0) would then read past the end. An
           // empty name stands for no FILE given.
           return rom_info_job(ctx, line.words.size() > 2 ? argument(line, 0) : "");
         },
     .image_instead = true},
    {.name = "rom",
     .sub = "last",
     .arguments = 0,
     .usage = "rom last",
     .brief = "rom last",
     .summary = "how the last flash served here ended",
     .run = [](job_context &ctx, const cartlink_line &,
               const command_numbers &) { return rom_last_job(ctx); },
     .cartridge = cartridge_use::none},
    {.name = "gdb",
     .sub = nullptr,
     .arguments = 0,
     .usage = "gdb [--elf FILE] [--listen [HOST:]PORT | --stdio]",
     .brief = "gdb",
     .summary = "a GDB remote server on the PSX's memory",
     .run = run_gdb,
     .gdb_options = true,
     .console_options = "--elf",
     // Over ssh as GDB's pipe (--stdio) alone; its memory writes need
     // write and its continue run, which the session checks.
     .served_class = "read"},
    {.name = "serve",
     .sub = nullptr,
     .arguments = 0,
     .usage = "serve --stdio [-p N | -P DEVICE] [--allow CLASSES] [PORTSPEC]",
     .brief = "serve --stdio",
     .summary = "run cartlink -P ssh: jobs on this machine's port",
     .optional = 1,
     .run = nullptr,
     .cartridge = cartridge_use::none,
     .served_class = nullptr,
     .session = true},
};

// The commands with a property, as messages list them: "run, put and rom
// flash".
std::string commands_with(bool cartlink_command::*property) {
  // property points to one of the entry's bool members, so a message follows the table by itself:
  // for force this gives "run, put, rom backup and rom flash". The names come in table order.
  std::vector<std::string> names;
  for (const cartlink_command &c : command_table)
    if (c.*property) names.push_back(c.sub ? std::string(c.name) + " " + c.sub : c.name);
  return word_list(names, "and");
}

// Whether the command lists the option among its console options.
bool takes_console_option(const cartlink_command &c, const char *option) {
  if (!c.console_options) return false;
  // A space on each side of both the list and the option makes this a search for whole words, so
  // an option whose name begins another's does not match it. It relies on the lists in the table
  // being separated by single spaces.
  const std::string list = std::string(" ") + c.console_options + " ";
  return list.find(std::string(" ") + option + " ") != std::string::npos;
}

// The commands that take a console option: "console and run --console".
std::string commands_taking(const char *option) {
  std::vector<std::string> names;
  for (const cartlink_command &c : command_table) {
    if (!takes_console_option(c, option)) continue;
    // A command that lists --console takes its other console options only together with it. For
    // --at, run therefore appears as "run --console", but for --console itself as plain "run". The
    // name alone is enough because no entry with console options has a sub-command.
    const bool needs_console =
        takes_console_option(c, "--console") && std::strcmp(option, "--console") != 0;
    names.push_back(std::string(c.name) + (needs_console ? " --console" : ""));
  }
  // The table has run before console; sorting puts the shorter form first, as in "console and run
  // --console".
  std::sort(names.begin(), names.end());
  return word_list(names, "and");
}

// The sub-commands of a command: "backup, verify, flash or info".
std::string sub_word_list(const std::string &name) {
  std::vector<std::string> subs;
  for (const cartlink_command &c : command_table)
    if (c.sub && name == c.name) subs.push_back(c.sub);
  return word_list(subs, "or");
}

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
    {"gdbserver", "gdb"},
    {"debug", "gdb"},
};
// Used for the second word, once the command is known, so the answers are bare sub-commands:
// "dump" leads to "backup" here and to "rom backup" in the list above. rom is the only command
// with sub-commands; another one would get these hints too.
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

// The candidates for a misspelt first word. "help" is put in by hand because the command table has
// no entry for it.
std::vector<std::string> command_words() {
  std::vector<std::string> words = {"help"};
  // Comparing with the last word alone removes repeats only while entries of one name stand next
  // to each other, as the five of rom do. back() is valid from the start because the list begins
  // with "help".
  for (const cartlink_command &c : command_table)
    if (words.back() != c.name) words.push_back(c.name);
  for (const char *tool : classic_tools) words.push_back(tool);
  return words;
}

std::vector<std::string> sub_words(const std::string &name) {
  std::vector<std::string> words;
  for (const cartlink_command &c : command_table)
    if (c.sub && name == c.name) words.push_back(c.sub);
  return words;
}

// Takes the option at argv[i]; advances i past a value it takes. False on
// a usage error.
bool take_option(cartlink_line &line, int argc, char **argv, int &i) {
  // Works in two steps: first the word is split into name and value, then the table entry decides
  // how many values to fetch and who stores them. On false, line.error is set, either here or by
  // the entry's own function.
  const std::string word = argv[i];
  std::string name = word, value;
  bool has_value = false;
  if (word.rfind("--", 0) == 0) {
    // The first "=" divides the word, so "--backup=a=b" gives the value "a=b". "--log=" counts as
    // a value given but empty, which set_text refuses; the next word is not taken in its place.
    size_t eq = word.find('=');
    if (eq != std::string::npos) {
      name = word.substr(0, eq);
      value = word.substr(eq + 1);
      has_value = true;
    }
  } else if (word.size() > 2) {
    // A short option with its value in the same word: -p2.
    const cartlink_option *joined = find_option(word.substr(0, 2));
    // Only an option that wants a value is split: "-p2" becomes -p with "2". "-vv" begins with the
    // flag -v and so stays whole, to be found below as a long name. Flags cannot be joined for the
    // same reason: "-qh" is unknown.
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
    // A flag entry needs either take or flag. take comes first, for options such as -v that do
    // more than set a field; with neither, the next line would go through a null member pointer.
    if (option->take) return option->take(line, name, "");
    line.*(option->flag) = true;
    return true;
  }
  if (option->values > 1) {
    // The last value is at i + values, which has to be below argc. For --get at i = 2 the words
    // are 3, 4 and 5, so argc must be at least 6. The "=" form is refused because it can carry
    // only one value.
    if (has_value || i + static_cast<int>(option->values) >= argc) {
      line.error = "option " + name + " wants " + option->value_name;
      return false;
    }
    std::vector<std::string> values(argv + i + 1, argv + i + 1 + option->values);
    // i now stands on the last value, and the loop in parse_cartlink_line steps past it.
    i += static_cast<int>(option->values);
    return option->take_words(line, name, values);
  }
  // A value not joined to its option is the next word, whatever that starts with: "--log --json"
  // logs to a file named --json.
  if (!has_value) {
    if (i + 1 >= argc) {
      line.error = "option " + name + " wants a value";
      return false;
    }
    value = argv[++i];
  }
  return option->take(line, name, value);
}

// Has to cover the field of every option in option_table. One left out would be dropped without a
// word when a classic tool's name follows it. The optional fields are tested for being given, not
// for their value, so --at 0 counts.
bool any_option_given(const cartlink_line &l) {
  return l.port_given || l.json || l.quiet || l.help || l.version || l.force || l.no_verify ||
         l.full || l.no_backup || l.backup || l.zero_bss || l.device || l.verbose || l.log ||
         l.console || l.elf || l.at || l.timeout || !l.gets.empty() || l.listen || l.stdio ||
         l.allow;
}

}  // namespace

std::span<const cartlink_option> cartlink_options() { return option_table; }
std::span<const cartlink_command> cartlink_commands() { return command_table; }

// Returns null both for an unknown name and for a command whose sub-command is missing or wrong,
// so "rom" alone finds nothing. Words after the match are ignored. The result points into
// command_table, which lets check_command compare entries by address.
const cartlink_command *find_command(const std::vector<std::string> &words) {
  if (words.empty()) return nullptr;
  for (const cartlink_command &c : command_table) {
    if (words[0] != c.name) continue;
    if (!c.sub || (words.size() > 1 && words[1] == c.sub)) return &c;
  }
  return nullptr;
}

std::vector<std::string> command_arguments(const cartlink_command &command,
                                           const std::vector<std::string> &words) {
  // The minimum keeps the start from passing the end when there are fewer words than the command's
  // own. Unlike argument(), this can be used on a line that has not been checked, and it returns
  // copies.
  const size_t skip = std::min(words.size(), size_t{command.sub ? 2u : 1u});
  return {words.begin() + static_cast<std::ptrdiff_t>(skip), words.end()};
}

namespace {
// True when an optional argument replaces the cartridge: "rom info a.bin" has one argument against
// a required count of 0, while "rom info" has none and reads the ROM.
bool image_given(const cartlink_command &command, const cartlink_line &line) {
  return command.image_instead && command_arguments(command, line.words).size() > command.arguments;
}
}  // namespace

bool talks_to_cartridge(const cartlink_command &command, const cartlink_line &line) {
  return command.cartridge != cartridge_use::none && !image_given(command, line);
}

// Narrower than talks_to_cartridge: doctor, marked own, counts there but not here. Both are false
// for commands marked none and for an image given in place of the ROM.
bool selects_port(const cartlink_command &command, const cartlink_line &line) {
  return command.cartridge == cartridge_use::selected && !image_given(command, line);
}

bool data_on_stdout(const cartlink_command &command, const cartlink_line &line) {
  // A negative index means that the command writes no file argument to standard output. This test
  // must come before the cast below, which would turn -1 into a huge number.
  if (command.stdout_argument < 0) return false;
  const std::vector<std::string> args = command_arguments(command, line.words);
  return static_cast<size_t>(command.stdout_argument) < args.size() &&
         args[command.stdout_argument] == "-";
}
std::span<const char *const> classic_tool_names() { return classic_tools; }

bool is_classic_tool(const std::string &name) {
  for (const char *tool : classic_tools)
    if (name == tool) return true;
  return false;
}

// Reads words and options in any order without checking that they fit together, which is left to
// check_command. The caller has to look at error first: after a failure the line holds only what
// was read up to that point.
cartlink_line parse_cartlink_line(int argc, char **argv) {
  cartlink_line line;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char *word = argv[i];
    // Only the first "--" ends the options; a second one is an ordinary word. A "--" that follows
    // an option wanting a value is taken by take_option and is not seen here.
    if (!options_ended && std::strcmp(word, "--") == 0) {
      options_ended = true;
      continue;
    }
    // A lone "-" is a word, since put and get use it for standard input and output. An empty
    // argument also falls through and is kept as a word.
    if (!options_ended && word[0] == '-' && word[1] != '\0') {
      if (!take_option(line, argc, argv, i)) return line;
      continue;
    }
    // Only the first word can name a classic tool, so a file of that name later on the line is an
    // ordinary argument. Everything after the name goes on unread, its options included, which is
    // why options before it are refused and not silently lost.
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

// Returns an empty text for a line that can run, otherwise the first problem found. The command
// comes first, then the number of arguments, then the options, since the later tests need the
// table entry. The numbers among the arguments are not looked at.
std::string check_command(const cartlink_line &line) {
  if (line.words.empty()) return "no command given (cartlink --help lists them)";
  const std::string &name = line.words[0];
  // find_command is not enough here, as its null does not say which word was wrong. known without
  // shape means that the name is right but the sub-command is missing or unknown, which gets its
  // own message and suggestions.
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
    if (line.words.size() < 2) return name + " wants " + sub_word_list(name);
    std::string hint = did_you_mean(line.words[1], sub_words(name), other_tools_rom_words);
    return "unknown " + name + " command " + quoted_word(line.words[1]) +
           (hint.empty() ? " (" + sub_word_list(name) + ")" : hint);
  }
  // Cannot wrap below 0: an entry with a sub-command became shape only after a second word had
  // matched. For rom info, with 0 required and 1 optional, "rom info a b" gives 2 and is too many.
  const size_t given = line.words.size() - (shape->sub ? 2 : 1);
  if (given < shape->arguments || given > shape->arguments + shape->optional)
    return std::string(given < shape->arguments ? "missing arguments" : "too many arguments") +
           ": cartlink " + shape->usage;

  // Only one option is named even if several are misplaced; the order of the chain below decides
  // which, not the order on the command line.
  if ((line.backup || line.no_backup || line.no_verify || line.full) && !shape->flash_options) {
    const char *option = line.backup      ? "--backup"
                         : line.no_backup ? "--no-backup"
                         : line.no_verify ? "--no-verify"
                                          : "--full";
    return std::string(option) + " belongs to " + commands_with(&cartlink_command::flash_options) +
           " only";
  }
  if (line.force && !shape->force)
    return "--force belongs to " + commands_with(&cartlink_command::force) + " only";
  if (line.zero_bss && !shape->zero_bss)
    return "--zero-bss belongs to " + commands_with(&cartlink_command::zero_bss) + " only";
  if (line.listen && !shape->gdb_options)
    return "--listen belongs to " + commands_with(&cartlink_command::gdb_options) + " only";
  if (line.stdio && !shape->gdb_options && !shape->session)
    return "--stdio belongs to " + commands_with(&cartlink_command::gdb_options) +
           " and serve only";

  // Only gdb gets this far with --listen, because the test above has refused it for every other
  // command.
  if (line.listen && line.stdio) return "--listen and --stdio exclude each other";
  if (line.json && shape->gdb_options)
    return "--json does not go with gdb: the session's results go to GDB";
  if (line.backup && line.no_backup) return "--backup and --no-backup exclude each other";
  if (line.allow && !shape->session) return "--allow belongs to serve only";
  if (shape->session && !line.stdio)
    return "serve wants --stdio: it speaks on its standard input and output, as ssh runs it";
  // The console's options: each belongs to the commands that list it, and
  // on run to run --console.
  const std::pair<const char *, bool> console_given[] = {{"--console", line.console},
                                                         {"--elf", line.elf.has_value()},
                                                         {"--at", line.at.has_value()},
                                                         {"--timeout", line.timeout.has_value()},
                                                         {"--get", !line.gets.empty()}};
  // given in this loop hides the argument count of the same name above.
  for (const auto &[option, given] : console_given) {
    if (!given) continue;
    if (!takes_console_option(*shape, option))
      return std::string(option) + " belongs to " + commands_taking(option) + " only";
    // The command lists the option, but a command that also lists --console takes it only when
    // --console is on the line. "run --at 80010000 a.exe" is answered with "--at belongs to
    // console and run --console only". The console command does not list --console, so its own
    // options need nothing more.
    if (shape->console_options && std::strstr(shape->console_options, "--console") &&
        !line.console && std::strcmp(option, "--console") != 0)
      return std::string(option) + " belongs to " + commands_taking(option) + " only";
  }
  // Compares table addresses, so the two rules below hold for the console command alone. gdb also
  // takes --elf but may go without it, and run --console may go without both.
  const bool console = find_command({"console"}) == shape;
  if (console && line.elf && line.at) return "--elf and --at exclude each other";
  if (console && !line.elf && !line.at)
    return "console wants the program's ELF file (--elf FILE) or the console's address "
           "(--at ADDRESS)";
  return "";
}

// Gives the name in full, such as "rom flash", or an empty text when no entry matches, which
// includes "rom" alone. "help" is answered separately because it is not in the table.
std::string command_name(const std::vector<std::string> &words) {
  if (const cartlink_command *c = find_command(words))
    return c->sub ? std::string(c->name) + " " + c->sub : c->name;
  return !words.empty() && words[0] == "help" ? "help" : "";
}
