/*
 * Turns the command line into a cartsim_options by one pass over the arguments, after the first
 * word has picked the command. Each option is first split into a name and a value, then a chain of
 * name tests converts the value through the small parsers above it and stores the result.
 * Requirements that depend on the whole line, such as a socket path for serve, are tested after
 * the pass. Parsing stops at the first problem, with false and a reason in error, and options
 * stored before it stay set.
 */
#include "cartsim_options.h"

#include "cartridge_state.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// An option shows up in three places that must agree: this text, VALUE_OPTIONS (if it takes a
// value) and the chain of name tests in parse_cartsim_args.
const char CARTSIM_USAGE[] =
    "usage: cartsim serve SOCKET [options]\n"
    "       cartsim run [options] [--lpt N] -- PROGRAM [ARGS...]\n"
    "\n"
    "An emulated PSX cartridge on the virtual parallel-port cable.\n"
    "  serve SOCKET        serve one tool connection after another on SOCKET\n"
    "                      until SIGINT or SIGTERM\n"
    "  run -- PROGRAM ...  run PROGRAM with CARTLINK_LPT1 (or --lpt N: CARTLINK_LPTN)\n"
    "                      set to a private socket; exit with PROGRAM's status\n"
    "\n"
    "options:\n"
    "  --mode game|nogame|reflash|BYTE   mode byte answered to 'e' (default reflash, 48)\n"
    "  --after-exec MODE                 mode once 'X' started a program (default game)\n"
    "  --version HHHHHHHH:TEXT           version record (HHHHHH:TEXT: count from TEXT)\n"
    "  --rom FILE                        ROM image (up to 512 KiB, rest 0xff)\n"
    "  --load FILE@ADDR                  put FILE into PSX memory at hex ADDR (repeatable)\n"
    "  --state DIR                       keep ROM, RAM, scratchpad, mode and version in DIR\n"
    "  --rom-time N                      status reads before the final reply of 'B' and 'U'\n"
    "  --faults LIST                     comma-separated faults (see below)\n"
    "  --seed N                          seed for checksum-share\n"
    "  --log                             command log on stderr\n"
    "  --log-file FILE                   command log in FILE, one line per command\n"
    "  --trace FILE.vcd                  value change dump of the cable\n"
    "\n"
    "faults: checksum=N[:N...]  checksum-share=P  late=K  late=K@N[:N...]  stall=N\n"
    "        hangup=N  refuse-B=HH  refuse-U=HH  flash-status=HH  copy-status=HH\n"
    "        corrupt-flash=N[:N...]\n"
    "        wake=H[:COUNT]  fallback=g|v\n";

namespace {

// Takes the whole text or nothing, and leaves value alone on failure. The first character must be
// a digit because strtoull would also skip spaces and accept a sign, turning "-1" into a huge
// number.
bool parse_decimal(const std::string &text, uint64_t max, uint64_t &value) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
    return false;
  // On overflow strtoull returns its largest value, which would pass a max of UINT64_MAX as used
  // for --seed. Only errno tells the difference, so it must be cleared first.
  errno = 0;
  char *end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v > max)
    return false;
  value = v;
  return true;
}

// A 0x prefix is optional and does not count towards max_digits. A bare "0x" keeps its x and fails
// in the loop. Unlike parse_decimal, this may already have changed value when it returns false.
bool parse_hex(const std::string &text, std::size_t max_digits, uint64_t &value) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits = digits.substr(2);
  if (digits.empty() || digits.size() > max_digits)
    return false;
  value = 0;
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return false;
    // The distance of the digit from the start of the string is its worth; the isxdigit test
    // guarantees that strchr finds it. "48" gives 4, then 4 * 16 + 8 = 72.
    value = value * 16 + static_cast<uint64_t>(std::strchr("0123456789abcdef", std::tolower(c)) -
                                               "0123456789abcdef");
  }
  return true;
}

} // namespace

bool parse_mode_word(const std::string &word, uint8_t &mode) {
  if (word == "game")
    mode = SIM_MODE_GAME;
  else if (word == "nogame")
    mode = SIM_MODE_NO_GAME;
  else if (word == "reflash")
    mode = SIM_MODE_REFLASH;
  else {
    // None of the three words is valid hexadecimal, so they cannot clash with a byte. One digit is
    // enough: "f" gives 0x0f.
    uint64_t v = 0;
    if (!parse_hex(word, 2, v))
      return false;
    mode = static_cast<uint8_t>(v);
  }
  return true;
}

bool parse_version_word(const std::string &word, std::vector<uint8_t> &record, std::string &error) {
  const std::size_t colon = word.find(':');
  // Without a colon this is the whole word, which the test below refuses before colon is used
  // again.
  const std::string digits = word.substr(0, colon);
  uint64_t v = 0;
  // parse_hex accepts a prefix, so "0x123456" would pass as 8 characters while holding only three
  // bytes; the rfind test refuses it.
  if (colon == std::string::npos || (digits.size() != 8 && digits.size() != 6) ||
      !parse_hex(digits, 8, v) || digits.rfind("0x", 0) == 0) {
    error = "--version wants HHHHHHHH:TEXT or HHHHHH:TEXT, not \"" + word + "\"";
    return false;
  }
  const std::string text = word.substr(colon + 1);
  if (digits.size() == 6) {
    // The count has to fit in the single byte appended below.
    if (text.size() > 255) {
      error = "--version text is " + std::to_string(text.size()) + " bytes, at most 255 fit";
      return false;
    }
    // Makes the short form look like the long one: "010203:AB" becomes 0x01020302, and the record
    // is 01 02 03 02 followed by the two letters.
    v = (v << 8) | text.size();
  } else if (text.size() > (v & 0xFF)) {
    error = "--version text is " + std::to_string(text.size()) + " bytes, longer than its count " +
            std::to_string(v & 0xFF);
    return false;
  }
  // The header goes out highest byte first. A text shorter than its count is stored as it is,
  // without padding.
  record = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  record.insert(record.end(), text.begin(), text.end());
  return true;
}

bool parse_cartsim_args(int argc, const char *const *argv, cartsim_options &o, std::string &error) {
  // Skips the program name, so argc must be at least 1.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    error = "no command given (serve SOCKET or run -- PROGRAM); try cartsim --help";
    return false;
  }
  std::size_t i = 0;
  const std::string verb = args[i++];
  if (verb == "--help" || verb == "-h" || verb == "help") {
    o.what = cartsim_options::command::help;
    return true;
  }
  if (verb == "serve")
    o.what = cartsim_options::command::serve;
  else if (verb == "run")
    o.what = cartsim_options::command::run;
  else {
    error = "unknown command \"" + verb + "\" (serve SOCKET or run -- PROGRAM)";
    return false;
  }

  for (; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (arg == "--") {
      if (o.what != cartsim_options::command::run) {
        error = "\"--\" belongs to cartsim run";
        return false;
      }
      // Everything after "--" belongs to the program, even words that look like cartsim options.
      // If nothing follows, the check after the loop reports it.
      o.program.assign(args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (arg.rfind("--", 0) != 0) {
      if (o.what == cartsim_options::command::serve && o.socket_path.empty()) {
        o.socket_path = arg;
        continue;
      }
      error = o.what == cartsim_options::command::serve
                  ? "unexpected argument \"" + arg + "\""
                  : "unexpected argument \"" + arg + "\" (put the program after --)";
      return false;
    }
    // --name VALUE or --name=VALUE
    std::string name = arg, value;
    // Only the first '=' separates, so "--faults=late=3" gives the value "late=3".
    const std::size_t eq = arg.find('=');
    // Compares the whole argument, so "--log=x" is no flag and, not being in VALUE_OPTIONS either,
    // is refused as unknown.
    const bool flag = name == "--log" || name == "--help";
    static const char *const VALUE_OPTIONS[] = {
        "--mode", "--after-exec", "--version", "--rom",      "--load",  "--state",
        "--faults", "--seed",     "--rom-time", "--log-file", "--trace", "--lpt"};
    const std::string bare = arg.substr(0, eq);
    const bool takes_value =
        std::find(std::begin(VALUE_OPTIONS), std::end(VALUE_OPTIONS), bare) != std::end(VALUE_OPTIONS);
    if ((!flag && !takes_value) || (bare == "--lpt" && o.what != cartsim_options::command::run)) {
      error = "unknown option " + bare;
      return false;
    }
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    } else if (!flag) {
      // The next argument is taken as the value whatever it looks like, "--" included, and the
      // increment keeps the loop from reading it again.
      if (i + 1 >= args.size()) {
        error = "option " + name + " needs a value";
        return false;
      }
      value = args[++i];
    }
    uint64_t v = 0;
    // Returns before the final checks, so "serve --help" works without a socket path.
    if (name == "--help") {
      o.what = cartsim_options::command::help;
      return true;
    } else if (name == "--log" && eq == std::string::npos) {
      o.log_stderr = true;
    } else if (name == "--mode" || name == "--after-exec") {
      uint8_t mode = 0;
      if (!parse_mode_word(value, mode)) {
        error = name + " wants game, nogame, reflash or a hex byte, not \"" + value + "\"";
        return false;
      }
      (name == "--mode" ? o.mode : o.after_exec_mode) = mode;
    } else if (name == "--version") {
      std::vector<uint8_t> record;
      if (!parse_version_word(value, record, error))
        return false;
      o.version_record = record;
    } else if (name == "--rom") {
      o.rom_file = value;
    } else if (name == "--load") {
      // Searches from the end so that a file name may contain '@': "a@b@80010000" loads "a@b" at
      // 0x80010000. Eight digits at most keep the address within 32 bits.
      const std::size_t at = value.rfind('@');
      if (at == std::string::npos || at == 0 || !parse_hex(value.substr(at + 1), 8, v)) {
        error = "--load wants FILE@ADDR with ADDR in hexadecimal, not \"" + value + "\"";
        return false;
      }
      o.loads.push_back({value.substr(0, at), static_cast<uint32_t>(v)});
    } else if (name == "--state") {
      o.state_dir = value;
    } else if (name == "--faults") {
      std::string why;
      if (!parse_fault_list(value, o.faults, why)) {
        error = "--faults: " + why;
        return false;
      }
    } else if (name == "--seed") {
      if (!parse_decimal(value, UINT64_MAX, v)) {
        error = "--seed wants a decimal number, not \"" + value + "\"";
        return false;
      }
      // The seed is kept with the faults.
      o.faults.seed = v;
    } else if (name == "--rom-time") {
      if (!parse_decimal(value, UINT32_MAX, v)) {
        error = "--rom-time wants a count of status reads, not \"" + value + "\"";
        return false;
      }
      o.rom_time = static_cast<uint32_t>(v);
    } else if (name == "--log-file") {
      o.log_file = value;
    } else if (name == "--trace") {
      o.trace_file = value;
    } else if (name == "--lpt" && o.what == cartsim_options::command::run) {
      if (!parse_decimal(value, 4, v) || v < 1) {
        error = "--lpt wants a port number from 1 to 4, not \"" + value + "\"";
        return false;
      }
      o.lpt = static_cast<int>(v);
    } else {
      error = "unknown option " + name;
      return false;
    }
  }

  // Tested only now because the path may stand before, between or after the options.
  if (o.what == cartsim_options::command::serve && o.socket_path.empty()) {
    error = "cartsim serve needs a SOCKET path";
    return false;
  }
  if (o.what == cartsim_options::command::run && o.program.empty()) {
    error = "cartsim run needs a program after --";
    return false;
  }
  return true;
}
