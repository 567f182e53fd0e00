// SPDX-License-Identifier: GPL-2.0-or-later
// Addresses and sizes on the cartlink command line: hexadecimal, with or
// without 0x, at most eight digits, and nothing but digits.
#pragma once

#include <cstdint>
#include <string>

// A word of the command line as a message shows it: in double quotes, each
// control byte as \xNN, so that the message stays one line of text.
std::string quoted_word(const std::string &word);

// Reads word as a hexadecimal number. False with problem set to one line
// that names what (e.g. "address") and the word, and says what is wrong.
bool parse_hex_word(const char *what, const std::string &word, uint32_t &value,
                    std::string &problem);

// A size of 0, or a range that runs past 0xffffffff, is refused the same way.
bool check_range(const std::string &size_word, uint32_t address, uint32_t size,
                 std::string &problem);
