// SPDX-License-Identifier: GPL-2.0-or-later
// The JSON of cartlink --json: strings are UTF-8, passed through where they
// are well-formed, with every other byte escaped so that it can be had back;
// a field keeps its place when it is given its value.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "json_writer.h"
#include "process_runner.h"

namespace {

TEST(JsonString, WellFormedUtf8PassesAndOtherBytesAreEscaped) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"b\xc3\xb6.bin", "\"b\xc3\xb6.bin\""},                                  // U+00F6
      {"\xe2\x82\xac \xf0\x9f\x8e\xae", "\"\xe2\x82\xac \xf0\x9f\x8e\xae\""},  // 3 and 4 bytes
      {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", "\"\xef\xbf\xbf\xf4\x8f\xbf\xbf\""},    // the highest
      {"q\"b\\\n\t\x01\x7f", "\"q\\\"b\\\\\\n\\t\\u0001\\u007f\""},
      {"b\xf6.bin", "\"b\\udcf6.bin\""},                         // Latin-1
      {"\x80", "\"\\udc80\""},                                   // a lone continuation byte
      {"\xc0\xaf", "\"\\udcc0\\udcaf\""},                        // overlong '/'
      {"\xe0\x80\xaf", "\"\\udce0\\udc80\\udcaf\""},             // overlong, three bytes
      {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},             // a surrogate
      {"\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},  // past U+10FFFF
      {"\xe2\x82x", "\"\\udce2\\udc82x\""},                      // cut short
      {"\xc3", "\"\\udcc3\""},                                   // cut short at the end
      {"\xff\xfe", "\"\\udcff\\udcfe\""},
  };
  for (const auto &c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.text;
}

// Python's json and "surrogateescape" give back every byte string, whatever
// it holds.
TEST(JsonString, TheBytesComeBackThroughSurrogateEscape) {
  std::mt19937 rng(7);
  std::string lines;
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    std::string text;
    const int length = static_cast<int>(rng() % 12);
    for (int k = 0; k < length; ++k) {
      // Mostly bytes of multi-byte sequences, so that many are well-formed.
      unsigned r = rng() % 4;
      text += static_cast<char>(r == 0   ? rng() % 0x80
                                : r == 1 ? 0xC0 + rng() % 0x38
                                         : 0x80 + rng() % 0x40);
    }
    lines += json_string(text) + "\n";
    for (unsigned char b : text) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", b);
      expected += hex;
    }
    expected += "\n";
  }
  process_options o;
  o.argv = {"/usr/bin/python3", "-c",
            "import json, sys\n"
            "for line in sys.argv[1].split('\\n')[:-1]:\n"
            "    print(json.loads(line).encode('utf-8', 'surrogateescape').hex())\n",
            lines};
  o.time_limit_seconds = 20;
  process_result r = run_process(o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
}

TEST(JsonObject, AFieldGivenItsValueKeepsItsPlace) {
  json_object o;
  o.add_nulls({"mode", "backup"}).add("ok", false);
  EXPECT_EQ(o.text(), "{\"mode\": null, \"backup\": null, \"ok\": false}");
  o.add("backup", "b.bin").add("mode", 72);
  EXPECT_EQ(o.text(), "{\"mode\": 72, \"backup\": \"b.bin\", \"ok\": false}");
  json_object head;
  head.add("command", "rom flash").add("ok", true).add_all(o);
  EXPECT_EQ(head.text(),
            "{\"command\": \"rom flash\", \"ok\": false, \"mode\": 72, \"backup\": \"b.bin\"}");
}

}  // namespace
