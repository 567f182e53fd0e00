// SPDX-License-Identifier: GPL-2.0-or-later
// Text from the environment or the system (a variable's value, a device
// name, a group) as it may appear inside a one-line message.
#pragma once

#include <string>

// The text with every control character (a newline would break the line)
// shown as '?'.
std::string printable(const std::string &text);
