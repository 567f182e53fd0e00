// SPDX-License-Identifier: GPL-2.0-or-later
// Bytes from the cartridge (a version record's text, a ROM's boot message)
// as one line for people.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Printable ASCII as it is; every other byte, and the quote and the
// backslash, escaped (\xHH, \", \\).
std::string escaped(const uint8_t *text, size_t size);
