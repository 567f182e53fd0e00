// SPDX-License-Identifier: GPL-2.0-or-later
#include "cartsim_options.h"

#include "cartridge_state.h"

#include <algorithm>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Reads a whole string as a decimal number of at most max; value is written on success alone. The
// first character must be a digit because strtoull itself would skip leading blanks and take a
// sign, turning "-1" into a huge number.
bool parse_decimal(const std::string &text, uint64_t max, uint64_t &value) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  // strtoull reports overflow through errno but does not clear it on success, so an old error
  // would otherwise look like a failure here.
  errno = 0;
  char *end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // A rest after the digits, as in "12k", leaves end short of the terminator and fails.
  if (errno != 0 || *end != '\0' || v > max) return false;
  value = v;
  return true;
}

// The value of --rom-time or --flash-time.
bool parse_read_count(const std::string &name, const std::string &value, uint32_t &count,
                      std::string &error) {
  uint64_t v = 0;
  if (!parse_decimal(value, UINT32_MAX, v)) {
    error = name + " wants a count of status reads, not \"" + value + "\"";
    return false;
  }
  // The limit passed to parse_decimal makes this narrowing lossless.
  count = static_cast<uint32_t>(v);
  return true;
}

// Reads hexadecimal in either case, with or without a 0x prefix. max_digits counts what is left
// after the prefix, so "0x80010000" passes a limit of 8. The callers ask for 2 or 8 digits, which
// cannot overflow value. Unlike parse_decimal, this may change value before it fails.
bool parse_hex(const std::string &text, std::size_t max_digits, uint64_t &value) {
  std::string digits = text;
  // A bare "0x" is too short to lose its prefix and fails below at the x.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits = digits.substr(2);
  if (digits.empty() || digits.size() > max_digits) return false;
  value = 0;
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    // The digit's place in the string is its value: 'B' is lowered to 'b', found at index 11. The
    // isxdigit test above guarantees that strchr finds it.
    value = value * 16 + static_cast<uint64_t>(std::strchr("0123456789abcdef", std::tolower(c)) -
                                               "0123456789abcdef");
  }
  return true;
}

}  // namespace

// The names are tried first; everything else must be one or two hex digits, so "48" means 0x48,
// not decimal 48. mode keeps its old value on failure.
bool parse_mode_word(const std::string &word, uint8_t &mode) {
  if (word == "game")
    mode = SIM_MODE_GAME;
  else if (word == "nogame")
    mode = SIM_MODE_NO_GAME;
  else if (word == "reflash")
    mode = SIM_MODE_REFLASH;
  else {
    uint64_t v = 0;
    if (!parse_hex(word, 2, v)) return false;
    mode = static_cast<uint8_t>(v);
  }
  return true;
}

// Builds four header bytes followed by the text. The lowest header byte is the text's count: eight
// digits spell it out, six leave it to be filled in from the text. record is untouched on failure,
// and error lacks the option's name, which the caller puts in front.
bool parse_version_word(const std::string &word, std::vector<uint8_t> &record, std::string &error) {
  // The first colon divides the word, so the text may hold more of them.
  const std::size_t colon = word.find(':');
  const std::string digits = word.substr(0, colon);
  uint64_t v = 0;
  if (colon == std::string::npos || (digits.size() != 8 && digits.size() != 6) ||
      !parse_hex(digits, 8, v) || digits.rfind("0x", 0) == 0) {
    error = "wants HHHHHHHH:TEXT or HHHHHH:TEXT, not \"" + word + "\"";
    return false;
  }
  const std::string text = word.substr(colon + 1);
  if (digits.size() == 6) {
    // The count has one byte to fit in.
    if (text.size() > 255) {
      error = "text is " + std::to_string(text.size()) + " bytes, at most 255 fit";
      return false;
    }
    // With "010203:AB", 0x010203 becomes 0x01020302, and the record is 01 02 03 02 41 42.
    v = (v << 8) | text.size();
  } else if (text.size() > (v & 0xFF)) {
    error = "text is " + std::to_string(text.size()) + " bytes, longer than its count " +
            std::to_string(v & 0xFF);
    return false;
  }
  // Highest byte first. A text shorter than an explicit count is accepted and stored without
  // padding.
  record = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  record.insert(record.end(), text.begin(), text.end());
  return true;
}

namespace {

using command = cartsim_options::command;

// One option: its name, the placeholder of its value in the usage (null for
// a flag), its line of help, and what it does with its value. name is the
// spelling given, for the messages.
struct option_entry {
  const char *name;
  // Null also tells parse_cartsim_args to take no value from the command line.
  const char *value;
  const char *help;
  // Under serve such an option is reported as unknown.
  bool run_only;
  bool hidden;  // kept for old command lines, not shown in the usage
  // Returns false with error set when the value is refused. A flag gets an empty value.
  bool (*apply)(cartsim_options &o, const std::string &name, const std::string &value,
                std::string &error);
};

// Serves two options and tells them apart by name: --mode sets o.mode, --after-exec sets
// o.after_exec_mode.
bool apply_mode(cartsim_options &o, const std::string &name, const std::string &value,
                std::string &error) {
  uint8_t mode = 0;
  if (!parse_mode_word(value, mode)) {
    error = name + " wants game, nogame, reflash or a hex byte, not \"" + value + "\"";
    return false;
  }
  (name == "--mode" ? o.mode : o.after_exec_mode) = mode;
  return true;
}

bool apply_version_record(cartsim_options &o, const std::string &name, const std::string &value,
                          std::string &error) {
  std::vector<uint8_t> record;
  if (!parse_version_word(value, record, error)) {
    error = name + " " + error;
    return false;
  }
  o.version_record = record;
  return true;
}

// The usage lists the options in this order. Each row must fill the fields in the order of
// option_entry, where the two booleans are run_only and then hidden.
const option_entry OPTIONS[] = {
    {"--mode", "game|nogame|reflash|BYTE", "mode byte answered to 'e' (default reflash, 48)", false,
     false, apply_mode},
    {"--after-exec", "MODE", "mode once 'X' started a program (default game)", false, false,
     apply_mode},
    {"--version-record", "HHHHHHHH:TEXT", "version record (HHHHHH:TEXT: count from TEXT)", false,
     false, apply_version_record},
    {"--version", "HHHHHHHH:TEXT", "the old spelling of --version-record", false, true,
     [](cartsim_options &o, const std::string &name, const std::string &value, std::string &error) {
       // The note is added before the value is checked. name is passed on as typed, so an error
       // speaks of --version too.
       o.notes.push_back("--version " + value +
                         " sets the version record; it is spelled --version-record now "
                         "(cartsim --version prints cartsim's version)");
       return apply_version_record(o, name, value, error);
     }},
    {"--rom", "FILE", "ROM image (up to 512 KiB, rest 0xff)", false, false,
     [](cartsim_options &o, const std::string &, const std::string &value, std::string &) {
       o.rom_file = value;
       return true;
     }},
    {"--load", "FILE@ADDR", "put FILE into PSX memory at hex ADDR (repeatable)", false, false,
     [](cartsim_options &o, const std::string &name, const std::string &value, std::string &error) {
       const std::size_t at = value.rfind('@');
       uint64_t v = 0;
       if (at == std::string::npos || at == 0 || !parse_hex(value.substr(at + 1), 8, v)) {
         error = name + " wants FILE@ADDR with ADDR in hexadecimal, not \"" + value + "\"";
         return false;
       }
       // Loads are kept in command line order.
       o.loads.push_back({value.substr(0, at), static_cast<uint32_t>(v)});
       return true;
     }},
    {"--state", "DIR", "keep ROM, RAM, scratchpad, mode and version in DIR", false, false,
     [](cartsim_options &o, const std::string &, const std::string &value, std::string &) {
       o.state_dir = value;
       return true;
     }},
    {"--rom-time", "N", "status reads before the final reply of 'B' and 'U'", false, false,
     [](cartsim_options &o, const std::string &name, const std::string &value, std::string &error) {
       return parse_read_count(name, value, o.rom_time, error);
     }},
    {"--flash-time", "N", "status reads before the final reply of 'U' alone", false, false,
     [](cartsim_options &o, const std::string &name, const std::string &value, std::string &error) {
       uint32_t count = 0;
       if (!parse_read_count(name, value, count, error)) return false;
       o.flash_time = count;
       return true;
     }},
    {"--faults", "LIST", "comma-separated faults (see below)", false, false,
     [](cartsim_options &o, const std::string &name, const std::string &value, std::string &error) {
       std::string why;
       if (!parse_fault_list(value, o.faults, why)) {
         error = name + ": " + why;
         return false;
       }
       return true;
     }},
    {"--seed", "N", "seed for checksum-share", false, false,
     [](cartsim_options &o, const std::string &name, const std::string &value, std::string &error) {
       uint64_t v = 0;
       if (!parse_decimal(value, UINT64_MAX, v)) {
         error = name + " wants a decimal number, not \"" + value + "\"";
         return false;
       }
       o.faults.seed = v;
       return true;
     }},
    {"--log", nullptr, "command log on stderr", false, false,
     [](cartsim_options &o, const std::string &, const std::string &, std::string &) {
       o.log_stderr = true;
       return true;
     }},
    {"--log-file", "FILE", "command log in FILE, one line per command", false, false,
     [](cartsim_options &o, const std::string &, const std::string &value, std::string &) {
       o.log_file = value;
       return true;
     }},
    {"--trace", "FILE.vcd", "value change dump of the cable", false, false,
     [](cartsim_options &o, const std::string &, const std::string &value, std::string &) {
       o.trace_file = value;
       return true;
     }},
    {"--no-batches", nullptr, "speak the cable's byte protocol alone (no batches)", false, false,
     [](cartsim_options &o, const std::string &, const std::string &, std::string &) {
       o.batches = false;
       return true;
     }},
    {"--lpt", "N", "(run) PROGRAM gets CARTLINK_LPTN (default 1)", true, false,
     [](cartsim_options &o, const std::string &name, const std::string &value, std::string &error) {
       uint64_t v = 0;
       // parse_decimal enforces the upper limit; zero has to be refused separately.
       if (!parse_decimal(value, 4, v) || v < 1) {
         error = name + " wants a port number from 1 to 4, not \"" + value + "\"";
         return false;
       }
       o.lpt = static_cast<int>(v);
       return true;
     }},
    {"--help", nullptr, "this text", false, false,
     [](cartsim_options &o, const std::string &, const std::string &, std::string &) {
       o.what = command::help;
       return true;
     }},
};

// Names must match in full, dashes included; abbreviations are not recognised. Hidden options are
// found like the others.
const option_entry *find_option(const std::string &name) {
  for (const option_entry &entry : OPTIONS)
    if (name == entry.name) return &entry;
  return nullptr;
}

}  // namespace

// Hidden options are included and marked, unlike in cartsim_usage, which leaves them out.
std::vector<cartsim_option_doc> cartsim_option_docs() {
  std::vector<cartsim_option_doc> docs;
  for (const option_entry &entry : OPTIONS)
    docs.push_back({entry.name, entry.value ? entry.value : "", entry.help, entry.hidden});
  return docs;
}

std::string cartsim_usage() {
  std::string text =
      "usage: cartsim serve SOCKET [options]\n"
      "       cartsim run [options] [--lpt N] -- PROGRAM [ARGS...]\n"
      "       cartsim --help | --version\n"
      "\n"
      "An emulated PSX cartridge on the virtual parallel-port cable.\n"
      "  serve SOCKET        serve one tool connection after another on SOCKET\n"
      "                      until SIGINT, SIGTERM or SIGHUP\n"
      "  run -- PROGRAM ...  run PROGRAM with CARTLINK_LPT1 (or --lpt N: CARTLINK_LPTN)\n"
      "                      set to a private socket; exit with PROGRAM's status\n"
      "  --version           print cartsim's version\n"
      "\n"
      "options:\n";
  constexpr std::size_t HELP_COLUMN = 36;
  for (const option_entry &entry : OPTIONS) {
    if (entry.hidden) continue;
    std::string line = std::string("  ") + entry.name;
    if (entry.value) line += std::string(" ") + entry.value;
    // Pads to the help column, but by one space at least: a name and placeholder of 36 characters
    // or more push their help to the right instead of running into it.
    line.resize(std::max(line.size() + 1, HELP_COLUMN), ' ');
    text += line + entry.help + "\n";
  }
  return text + "\n" + fault_usage_text();
}

// Needs argc of at least 1, as argv[0] is skipped. Options are applied to o as they are met, so
// after a failure o holds those that came before the error.
bool parse_cartsim_args(int argc, const char *const *argv, cartsim_options &o, std::string &error) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    error = "no command given (serve SOCKET or run -- PROGRAM); try cartsim --help";
    return false;
  }
  std::size_t i = 0;
  const std::string verb = args[i++];
  if (verb == "--help" || verb == "-h" || verb == "help") {
    o.what = command::help;
    return true;
  }
  // Asks for cartsim's own version only as the sole argument. After serve or run the same word is
  // looked up in OPTIONS and sets the version record.
  if (verb == "--version" && args.size() == 1) {
    o.what = command::version;
    return true;
  }
  if (verb == "serve")
    o.what = command::serve;
  else if (verb == "run")
    o.what = command::run;
  else {
    error = "unknown command \"" + verb + "\" (serve SOCKET or run -- PROGRAM)";
    return false;
  }

  for (; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (arg == "--") {
      if (o.what != command::run) {
        error = "\"--\" belongs to cartsim run";
        return false;
      }
      // Everything after "--" goes to the program unread, even words that look like cartsim's
      // options.
      o.program.assign(args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (arg.rfind("--", 0) != 0) {
      // The first plain word is the socket, before, between or after options; a second one is an
      // error.
      if (o.what == command::serve && o.socket_path.empty()) {
        o.socket_path = arg;
        continue;
      }
      error = o.what == command::serve
                  ? "unexpected argument \"" + arg + "\""
                  : "unexpected argument \"" + arg + "\" (put the program after --)";
      return false;
    }
    // --name VALUE or --name=VALUE
    const std::size_t eq = arg.find('=');
    // Without an equals sign eq is npos, and the whole argument is the name. The first one
    // divides, so "--rom=a=b" has the value "a=b".
    const std::string name = arg.substr(0, eq);
    const option_entry *entry = find_option(name);
    if (!entry || (entry->run_only && o.what != command::run)) {
      error = "unknown option " + name;
      return false;
    }
    std::string value;
    if (!entry->value) {
      if (eq != std::string::npos) {
        error = "option " + name + " takes no value";
        return false;
      }
    } else if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like: "--rom --log" names a file called
      // --log. Advancing i keeps the loop from reading it again.
      value = args[++i];
    } else {
      error = "option " + name + " needs a value";
      return false;
    }
    if (!entry->apply(o, name, value, error)) return false;
    // Help wins at once, so "serve --help" works without a socket and later arguments go
    // unchecked.
    if (o.what == command::help) return true;
  }

  // Checked after the loop because the socket may follow the options.
  if (o.what == command::serve && o.socket_path.empty()) {
    error = "cartsim serve needs a SOCKET path";
    return false;
  }
  // Covers both a missing "--" and one with nothing after it.
  if (o.what == command::run && o.program.empty()) {
    error = "cartsim run needs a program after --";
    return false;
  }
  return true;
}
