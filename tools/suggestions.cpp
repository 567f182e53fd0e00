// SPDX-License-Identifier: GPL-2.0-or-later
#include "suggestions.h"

#include <algorithm>

// Suggests known words for a mistyped one. did_you_mean returns the first matching alias at once;
// otherwise it measures each known word with edit_distance and keeps those tied at the smallest
// distance the word's length allows.
size_t edit_distance(const std::string &a, const std::string &b) {
  // Optimal string alignment: the rows i-2, i-1 and i of the table.
  std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      // A swap builds on the row two above: for "ab" and "ba", before[0] + 1 gives 1, where
      // substitutions alone cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    // After both swaps last holds the row just filled; row holds a stale one, overwritten in full
    // next round.
    before.swap(last);
    last.swap(row);
  }
  return last[b.size()];
}

std::string did_you_mean(const std::string &word, const std::vector<std::string> &known,
                         std::span<const word_alias> aliases) {
  for (const word_alias &alias : aliases)
    if (word == alias.word) return std::string(" (did you mean ") + alias.meant + "?)";
  // A word of dashes alone finds npos, which min caps at the size, giving 0 letters.
  const size_t letters = word.size() - std::min(word.find_first_not_of('-'), word.size());
  const size_t allowed = letters <= 2 ? 0 : letters == 3 ? 1 : 2;
  size_t best = allowed;  // the nearest distance so far
  std::vector<std::string> nearest;
  for (const std::string &candidate : known) {
    size_t d = edit_distance(word, candidate);
    if (d > best) continue;
    if (d < best) nearest.clear();
    best = d;
    if (std::find(nearest.begin(), nearest.end(), candidate) == nearest.end())
      nearest.push_back(candidate);
  }
  if (nearest.empty() || nearest.size() > 3) return "";
  std::string text = " (did you mean " + nearest[0];
  for (size_t i = 1; i < nearest.size(); ++i)
    text += (i + 1 == nearest.size() ? " or " : ", ") + nearest[i];
  return text + "?)";
}
