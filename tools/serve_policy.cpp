// SPDX-License-Identifier: GPL-2.0-or-later
#include "serve_policy.h"

#include <cstring>

#include "cartlink_numbers.h"
#include "cartlink_options.h"
#include "port_table.h"

namespace {

// Runs of spaces and tabs count as one separator, and quotes or backslashes get no special
// treatment: they stay in the words. Blank text gives no words.
std::vector<std::string> split_spaces(const std::string &text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    // After trailing blanks end equals at, and no empty word is added.
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// Two ports without a device compare equal on the number alone; one with a device never equals one
// without.
bool same_port(const served_port &a, const served_port &b) {
  return a.number == b.number && a.device == b.device;
}

}  // namespace

std::string serve_classes::text() const {
  std::string out;
  for (auto [on, name] :
       {std::pair{read, "read"}, {write, "write"}, {run, "run"}, {flash, "flash"}})
    if (on) out += (out.empty() ? "" : ",") + std::string(name);
  return out;
}

bool serve_classes::allows(const std::string &name) const {
  return (name == "read" && read) || (name == "write" && write) || (name == "run" && run) ||
         (name == "flash" && flash);
}

// A given list replaces the default instead of adding to it: "write" allows writing but not
// reading. Words that name no class are passed over, and a repeated one changes nothing.
serve_classes parse_classes(const std::optional<std::string> &list) {
  serve_classes c;
  if (!list) return c;
  c.read = false;
  const std::string &text = *list;
  size_t at = 0;
  // at may equal the size, for an empty list or after a trailing comma; find then returns npos,
  // the word is empty and the loop ends.
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    const std::string word =
        text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (word == "read") c.read = true;
    if (word == "write") c.write = true;
    if (word == "run") c.run = true;
    if (word == "flash") c.flash = true;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return c;
}

const char *class_needed(const std::vector<std::string> &words) {
  const cartlink_command *command = find_command(words);
  return command ? command->served_class : nullptr;
}

std::string served_port::text() const {
  const std::string lpt = "LPT" + std::to_string(number);
  return device ? *device + " on " + lpt : lpt;
}

// The port is reset first, so a device is served under number 1, and a refused setting leaves the
// default port.
bool parse_portspec(const std::string &setting, served_port &port, std::string &problem) {
  port = served_port{};
  // Exactly one digit counts as an LPT number; "0", "5" or "12" goes on to the device check.
  if (setting.size() == 1 && setting[0] >= '1' && setting[0] <= '4') {
    port.number = setting[0] - '0';
    return true;
  }
  // A port of this machine's, of any kind the table knows but one that
  // names yet another machine.
  std::vector<port_kind> kinds = standard_port_kinds();
  std::erase_if(kinds, [](const port_kind &kind) { return kind.whole_jobs; });
  if (port_kind_of(kinds, setting)) {
    port.device = setting;
    return true;
  }
  problem = "the port " + quoted_word(setting) + " is neither 1 to 4 nor a device (" +
            port_settings_text(kinds) + ")";
  return false;
}

bool parse_original_command(const std::string &command, std::string &portspec,
                            std::string &problem) {
  const std::vector<std::string> words = split_spaces(command);
  portspec.clear();
  // The length test comes first so that size() - 9 cannot wrap around for a short word.
  const bool cartlink =
      !words.empty() &&
      (words[0] == "cartlink" ||
       (words[0].size() > 9 && words[0].compare(words[0].size() - 9, 9, "/cartlink") == 0));
  if (cartlink && words.size() >= 3 && words.size() <= 4 && words[1] == "serve" &&
      words[2] == "--stdio") {
    // The word is handed on unchecked; parse_portspec is what judges it.
    if (words.size() == 4) portspec = words[3];
    return true;
  }
  problem = "this key runs cartlink serve --stdio [PORTSPEC] only, not " + quoted_word(command);
  return false;
}

// The request is parsed even when the port is fixed, so a malformed one gets parse_portspec's
// message. An empty one leaves wanted at its default, LPT1.
bool choose_served_port(const std::optional<served_port> &fixed, const std::string &asked,
                        served_port &port, std::string &problem) {
  served_port wanted;
  if (!asked.empty() && !parse_portspec(asked, wanted, problem)) return false;
  if (!fixed) {
    port = wanted;
    return true;
  }
  port = *fixed;
  if (asked.empty() || same_port(wanted, *fixed)) return true;
  // A number names the fixed port too when that is its entry.
  if (!wanted.device && wanted.number == fixed->number) return true;
  // With a device fixed on LPT1, "1" has passed above; with plain LPT1 fixed, a device ends here,
  // since it would change what is served.
  problem = "this server serves " + fixed->text() + " only, not " + quoted_word(asked);
  return false;
}

// The parser takes argv as main gets it: writable strings, the program name first and a null last,
// which the count leaves out. The pointers lead into copy, which must not change while they are in
// use.
cartlink_line parse_request(const std::vector<std::string> &words) {
  std::vector<std::string> copy = words;
  std::vector<char *> argv;
  static char program[] = "cartlink";
  argv.push_back(program);
  for (std::string &w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  return parse_cartlink_line(static_cast<int>(words.size() + 1), argv.data());
}

std::string check_request(const std::vector<std::string> &words, const serve_classes &allowed) {
  const cartlink_line line = parse_request(words);
  if (!line.error.empty()) return "";
  if (!line.classic.empty())
    return "the classic tools are not served: cartlink's own commands are (cartlink --help)";
  if (line.port_given || line.device) return "-p and -P are the server's: it serves its one port";
  const std::string command = command_name(line.words);
  // Help and version requests pass before the class is looked up, so they need no --allow.
  if (command.empty() || command == "help" || line.help || line.version) return "";
  // The null test must stay ahead of allows(), which builds a std::string from this pointer.
  const char *needed = class_needed(line.words);
  if (!needed) return command + " is not served";
  if (command == "gdb" && !line.stdio)
    return "gdb is served as GDB's pipe alone: gdb --stdio (no --listen here)";
  if (!allowed.allows(needed))
    return command + " needs --allow " + needed + ", and this server allows " + allowed.text() +
           " only";
  return "";
}
