// SPDX-License-Identifier: GPL-2.0-or-later
// cartver against the emulated cartridge: the version record as one line.
#include "tool_e2e.h"

namespace {

using strings = std::vector<std::string>;
using Cartver = ToolE2E;

TEST_F(Cartver, PrintsTheRecordThenQueriesTheMode) {
  const struct {
    std::string version;
    std::string out;
  } cases[] = {
      {"010aff03:abc", "010aff03 \"abc\"\n"},
      {"80000000:", "80000000 \"\"\n"},
      {"00000005:a b\"c", "00000005 \"a b\"c\"\n"},
  };
  for (const auto &c : cases) {
    tool_outcome o = run("cartver", {}, {"--version-record", c.version});
    EXPECT_EQ(o.result.status, 0) << c.version;
    EXPECT_EQ(o.result.out, c.out) << c.version;
    EXPECT_EQ(o.result.err, "") << c.version;
    EXPECT_EQ(o.log, (strings{"wake", "version", "mode 48"})) << c.version;
    EXPECT_EQ(o.disconnect, "disconnect data=00") << c.version;  // the port is left idle
  }
}

TEST_F(Cartver, ALongTextShowsWhatTheBufferHolds) {
  std::string text;
  for (int i = 0; i < 255; ++i) text += static_cast<char>('a' + i % 26);
  tool_outcome o =
      run("cartver", {"anything", "ignored"}, {"--version-record", "112233ff:" + text});
  EXPECT_EQ(o.result.status, 0);
  EXPECT_EQ(o.result.out, "112233ff \"" + text.substr(0, 252) + "\"\n");
  EXPECT_EQ(o.log, (strings{"wake", "version", "mode 48"}));
}

TEST_F(Cartver, ARecordCutShortIsAFailure) {
  // 'G', 'T', 'f' and three header bytes go through; the fourth does not.
  tool_outcome o = run("cartver", {}, {"--faults", "hangup=6"});
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.result.out, "");
  EXPECT_EQ(o.result.err, "Connection closed.\n");
  EXPECT_EQ(o.log, (strings{"wake", "hangup"}));  // a record cut short leaves no line
}

TEST_F(Cartver, ARecordWithAByteLostOnTheLinkIsAFailure) {
  // Exchange 15 is the high nibble of the first text byte (after the probe,
  // 'G', 'T', 'f' and the four header bytes): it comes too late for the PC.
  tool_outcome o = run("cartver", {}, {"--faults", "late=9000@15"});
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.result.out, "");
  EXPECT_EQ(o.result.err, "Connection closed.\n");
  // The cartridge, a nibble behind, never finishes its record; and no closing
  // mode query follows.
  EXPECT_EQ(o.log, (strings{"wake"}));
}

}  // namespace
