// SPDX-License-Identifier: GPL-2.0-or-later
// Whether two names stand for one file, also before the file exists, and
// where a new file would be created.
#pragma once

#include <string>

// Where "wb" would create a path that does not exist: through a dangling
// symbolic link, at the place the link names. Empty after too many links.
std::string where_new_file_goes(const std::string &path);

// Whether two paths name one file: the same words; for two files that exist,
// the same device and inode (through symbolic or hard links, "./x", ".."); for
// two that do not exist yet, the same place once each is created (the
// folder resolved, dangling links followed). A path that exists and one
// that does not are two files.
bool same_file(const std::string &a, const std::string &b);
