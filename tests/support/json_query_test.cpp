// SPDX-License-Identifier: GPL-2.0-or-later
// json_at answers each query as python3's json module reads the text, also
// when the text or a key holds line ends or bytes that are no UTF-8, and
// goes on answering after a text that is no JSON.
#include <gtest/gtest.h>

#include "json_query.h"

TEST(JsonAt, AnswersEachQueryAsPythonsJsonModuleReadsIt) {
  const std::string record =
      "{\"result\": \"ok\",\n \"blocks\": [3, 2048],\n"
      " \"line\\nkey\": \"two\\nlines \\u00e9\", \"seconds\": 0.5}\n";
  const struct {
    std::string text;
    std::vector<std::string> path;
    std::string answer;
  } cases[] = {
      {record, {"result"}, "\"ok\""},
      {record, {"blocks", "1"}, "2048"},
      {record, {"blocks"}, "[3,2048]"},
      {record, {"line\nkey"}, "\"two\\nlines \\u00e9\""},
      {record, {"seconds"}, "0.5"},
      {record, {"blocks", "2"}, "NO SUCH FIELD"},
      {record, {"nothing"}, "NO SUCH FIELD"},
      {"{\"a\": 1} trailing", {"a"}, "PARSE ERROR: Extra data: line 1 column 10 (char 9)"},
      {"\xff", {}, "PARSE ERROR: Expecting value: line 1 column 1 (char 0)"},
      {record,
       {},
       "{\"result\":\"ok\",\"blocks\":[3,2048],\"line\\nkey\":\"two\\nlines "
       "\\u00e9\",\"seconds\":0.5}"},
  };
  for (const auto &c : cases) EXPECT_EQ(json_at(c.text, c.path), c.answer) << c.text;
}
