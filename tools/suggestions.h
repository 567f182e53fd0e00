// SPDX-License-Identifier: GPL-2.0-or-later
// "did you mean ...": the known words nearest to a word that is not one,
// by edit distance, and the words of other tools that mean one of ours.
#pragma once

#include <span>
#include <string>
#include <vector>

// A word another tool takes, and the word that means it here.
struct word_alias {
  const char *word;
  const char *meant;
};

// The edit distance of a and b: insertions, deletions, substitutions and
// swaps of two neighbours, each counting one.
size_t edit_distance(const std::string &a, const std::string &b);

// " (did you mean X?)" or " (did you mean X or Y?)" for the known words
// closest to word (an alias first), or "" when none is close (or more than
// three are): one edit for a word of three letters, two for a longer one,
// none for one or two letters (-x is no typing slip of -p). Leading dashes
// do not count in a word's length.
std::string did_you_mean(const std::string &word, const std::vector<std::string> &known,
                         std::span<const word_alias> aliases = {});
