// SPDX-License-Identifier: GPL-2.0-or-later
// The text of the progress line: what a user reads while a transfer runs.
#include <gtest/gtest.h>

#include <string>

#include "progress.h"

namespace {

struct format_case {
  uint64_t done;
  std::optional<uint64_t> total;
  double seconds;
  const char *expected;
};

std::string formatted(const format_case &c) { return format_progress(c.done, c.total, c.seconds); }

TEST(ProgressText, ShowsBytesPercentRateAndTimeLeft) {
  const format_case cases[] = {
      // Nothing moved yet: no rate and no time left to show.
      {0, 524288, 0.0, "0 of 524288 bytes, 0%"},
      {0, 524288, 2.0, "0 of 524288 bytes, 0%"},
      {131072, 524288, 4.0, "131072 of 524288 bytes, 25%, 32.0 KiB/s, 0:12 left"},
      // A total that is not known (a pipe): bytes and rate only.
      {10240, std::nullopt, 1.0, "10240 bytes, 10.0 KiB/s"},
      // A transfer of nothing (a 0-byte dump) says that it is complete.
      {0, 0, 0.0, "0 of 0 bytes, 100%"},
      // A file that grew while it was sent never shows more than 100%.
      {3000, 2000, 1.0, "3000 of 2000 bytes, 100%, 2.9 KiB/s, 0:00 left"},
      // An hour and more left gets hours.
      {1024, 4u << 20, 1.0, "1024 of 4194304 bytes, 0%, 1.0 KiB/s, 1:08:15 left"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(formatted(c), c.expected) << c.done << " of " << c.total.value_or(0);
}

// A narrow terminal gets the line without what fits no more, never a text
// cut in the middle of a number.
TEST(ProgressText, LeavesOutWhatDoesNotFitTheWidth) {
  const struct {
    size_t width;
    std::optional<uint64_t> total;
    const char *expected;
  } cases[] = {
      {50, 524288, "131072 of 524288 bytes, 25%, 32.0 KiB/s, 0:12 left"},
      {49, 524288, "131072 of 524288 bytes, 25%, 0:12 left"},
      {37, 524288, "131072 of 524288 bytes, 25%"},
      {26, 524288, "25%, 0:12 left"},
      {13, 524288, "25%"},
      {2, 524288, ""},
      {24, std::nullopt, "131072 bytes, 32.0 KiB/s"},
      {23, std::nullopt, "131072 bytes"},
      {11, std::nullopt, ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(format_progress(131072, c.total, 4.0, c.width), c.expected) << c.width;
  // One byte is one byte.
  EXPECT_EQ(format_progress(0, 1, 0.0), "0 of 1 byte, 0%");
  EXPECT_EQ(format_progress(1, std::nullopt, 0.0), "1 byte");
}

}  // namespace
