// SPDX-License-Identifier: GPL-2.0-or-later
// The shell completions are static files (bash and zsh read them as they
// stand); the words they offer are held here to the tables they come from:
// the command and option tables, the classic tools and the port kinds.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "cartlink_options.h"
#include "port_table.h"

namespace {

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string bash_file = read_file(COMPLETIONS_DIR "/cartlink.bash");
const std::string zsh_file = read_file(COMPLETIONS_DIR "/_cartlink");

using words = std::set<std::string>;

// The words of the first match of pattern's group 1, split on spaces or
// on a separator such as " | ".
words words_of(const std::string &text, const std::string &pattern,
               const std::string &separator = " ") {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(pattern))) {
    ADD_FAILURE() << "nothing matches " << pattern;
    return {};
  }
  words out;
  const std::string list = match[1];
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(separator, start);
    if (end == std::string::npos) end = list.size();
    if (end > start) out.insert(list.substr(start, end - start));
    start = end + separator.size();
  }
  return out;
}

words classic_tools() {
  words out;
  for (const char *tool : classic_tool_names()) out.insert(tool);
  return out;
}

// What follows a command's name: its name, "help" and the classic tools.
words command_words() {
  words out = classic_tools();
  out.insert("help");
  for (const cartlink_command &c : cartlink_commands()) out.insert(c.name);
  return out;
}

words sub_words() {
  words out;
  for (const cartlink_command &c : cartlink_commands())
    if (c.sub) out.insert(c.sub);
  return out;
}

// The names of the options that have a property.
words option_names(bool (*wanted)(const cartlink_option &o)) {
  words out;
  for (const cartlink_option &o : cartlink_options()) {
    if (!wanted(o)) continue;
    if (o.short_name) out.insert(o.short_name);
    out.insert(o.long_name);
  }
  return out;
}

// The options of the overview (those with a line in cartlink --help).
words common_options() {
  return option_names([](const cartlink_option &o) { return o.help != nullptr; });
}

words options_taking_values() {
  return option_names([](const cartlink_option &o) { return o.value_name != nullptr; });
}

// The options a command takes beyond the common ones.
words own_options(const cartlink_command &c) {
  words out;
  if (c.force) out.insert("--force");
  if (c.zero_bss) out.insert("--zero-bss");
  if (c.flash_options) out.insert({"--backup", "--no-backup", "--no-verify", "--full"});
  if (c.session) out.insert({"--stdio", "--allow"});
  return out;
}

std::string command_words_of(const cartlink_command &c) {
  return c.sub ? std::string(c.name) + " " + c.sub : c.name;
}

TEST(BashCompletion, OffersTheCommandsOptionsAndToolsOfTheTables) {
  EXPECT_EQ(words_of(bash_file, R"re(local commands="([^"]*)")re"), command_words());
  EXPECT_EQ(words_of(bash_file, R"re(local options="([^"]*)")re"), common_options());
  EXPECT_EQ(words_of(bash_file, R"re(\n    (runexe[^)]*)\))re", " | "), classic_tools());
  EXPECT_EQ(words_of(bash_file, R"re(if \[\[ -z \$sub \]\]; then _cartlink_words "([^"]*)")re"),
            sub_words());
  // The options whose value is the next word, skipped when the command is
  // looked for.
  EXPECT_EQ(words_of(bash_file, R"re(\n        (-p[^)]*)\) \(\(i\+\+\)\))re", " | "),
            options_taking_values());
}

TEST(BashCompletion, OffersEachCommandItsOwnOptions) {
  for (const cartlink_command &c : cartlink_commands()) {
    const std::string key = c.sub ? command_words_of(c) : std::string(c.name) + " ";
    std::smatch match;
    const std::string pattern = "\n        \"" + key + "\"\\) options\\+=\" ([^\"]*)\"";
    const bool listed = std::regex_search(bash_file, match, std::regex(pattern));
    words offered;
    if (listed) offered = words_of(match[0], "options\\+=\" ([^\"]*)\"");
    EXPECT_EQ(offered, own_options(c)) << command_words_of(c);
  }
}

TEST(BashCompletion, OffersThePrefixesOfThePortKinds) {
  words prefixes;
  for (const port_kind &kind : standard_port_kinds()) prefixes.insert(kind.prefix);
  EXPECT_EQ(words_of(bash_file, R"re(_cartlink_files "\$cur"
        local files=\("\$\{COMPREPLY\[@\]\}"\)
        _cartlink_words "([^"]*)")re"),
            prefixes);
}

TEST(ZshCompletion, OffersTheCommandsAndToolsOfTheTables) {
  words described;
  const std::string list = zsh_file.substr(0, zsh_file.find("\n)\n"));
  const std::regex entry(R"re(\n  '([a-z]+):)re");
  for (std::sregex_iterator i(list.begin(), list.end(), entry), end; i != end; ++i)
    described.insert((*i)[1]);
  EXPECT_EQ(described, command_words());
  EXPECT_EQ(words_of(zsh_file, R"re(_values 'rom command' ([^\n]*))re"), sub_words());
}

TEST(ZshCompletion, OffersEachCommandItsOwnOptions) {
  for (const cartlink_command &c : cartlink_commands()) {
    if (c.sub && std::string(c.sub) != "flash") continue;  // rom's options are flash's
    std::smatch match;
    const std::string pattern =
        c.sub ? R"re(_values 'rom command'[^\n]*\n    else\n([^\n]*\n[^\n]*))re"
              : "\n  " + std::string(c.name) + R"re(\) ([^\n]*))re";
    words offered;
    if (!std::regex_search(zsh_file, match, std::regex(pattern))) {
      EXPECT_EQ(offered, own_options(c)) << command_words_of(c);
      continue;
    }
    const std::string arguments = match[1];
    const std::regex option(R"re('(--[a-z-]+)\[)re");
    for (std::sregex_iterator i(arguments.begin(), arguments.end(), option), end; i != end; ++i)
      offered.insert((*i)[1]);
    EXPECT_EQ(offered, own_options(c)) << command_words_of(c);
  }
}

}  // namespace
