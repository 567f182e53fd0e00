// SPDX-License-Identifier: GPL-2.0-or-later
// The cartlink command's help and suggestions, from its tables: a command
// or option added to a table is in the help and among the suggestions.
#include <gtest/gtest.h>

#include <string>

#include "cartlink_help.h"
#include "cartlink_options.h"
#include "suggestions.h"

namespace {

// Checks the help texts against the command, tool and option tables, and edit_distance against
// pairs with known results.
TEST(CartlinkHelp, EveryCommandInTheTableHasItsHelpAndItsOverviewLine) {
  const std::string overview = cartlink_help();
  for (const cartlink_command &c : cartlink_commands()) {
    std::string help = cartlink_command_help(c.name);
    // rfind from position 0 can match only at the start, so a result of 0 means the help begins
    // with this text.
    EXPECT_EQ(help.rfind(std::string("usage: cartlink ") + c.name, 0), 0u) << c.name;
    EXPECT_NE(help.find(c.sub ? std::string(c.name) + " " + c.sub : c.name), std::string::npos)
        << c.name;
    // The spaces around the brief keep it from matching as the beginning of a longer word.
    EXPECT_NE(overview.find(std::string("  ") + c.brief + " "), std::string::npos) << c.brief;
  }
  for (const char *tool : classic_tool_names())
    EXPECT_EQ(cartlink_command_help(tool).rfind(std::string("usage: cartlink ") + tool, 0), 0u);
  EXPECT_EQ(cartlink_command_help("help").rfind("usage: cartlink help", 0), 0u);
  for (const cartlink_option &o : cartlink_options()) {
    // An option with no help text need not appear in the overview.
    if (o.help) {
      EXPECT_NE(overview.find(o.long_name), std::string::npos) << o.long_name;
    }
  }
}

// Swapping two neighbours is one edit, so "ab" to "ba" is 1. Swapped letters are not edited again:
// "abc" to "ca" is 3, although dropping the b and then swapping would make 2.
TEST(CartlinkHelp, EditDistanceCountsEachEditOnce) {
  const struct {
    const char *a, *b;
    size_t distance;
  } cases[] = {
      {"status", "status", 0},
      {"stat", "status", 2},
      {"stauts", "status", 1},
      {"", "put", 3},
      {"--noverify", "--no-verify", 1},
      {"erase", "flash", 3},
      {"ab", "ba", 1},
      {"abc", "ca", 3},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(edit_distance(c.a, c.b), c.distance) << c.a << " " << c.b;
    // The distance must not depend on which word comes first.
    EXPECT_EQ(edit_distance(c.b, c.a), c.distance) << c.b << " " << c.a;
  }
}

}  // namespace
