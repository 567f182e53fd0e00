// SPDX-License-Identifier: GPL-2.0-or-later
// The program name and the usage text.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front_end.h"

// Prints the usage text to stderr and ends the process with status 1, putting the program's name,
// cut from its path, wherever the texts have "%s".
const char *program_name(const char *path) {
  if (path == nullptr) return "";
  const char *name = path;
  for (const char *p = path; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  // A colon counts only when no slash was found: "C:upload" gives "upload".
  if (name == path) {
    const char *colon = std::strrchr(path, ':');
    if (colon != nullptr) name = colon + 1;
  }
  return name;
}

namespace {

// Writes text to stderr with every "%s" replaced by name.
void put_with_name(const char *text, const char *name) {
  for (const char *p = text; *p != '\0'; ++p) {
    // At the last character p[1] is the terminator, so a closing '%' is printed as it stands.
    if (p[0] == '%' && p[1] == 's') {
      std::fputs(name, stderr);
      ++p;
    } else {
      std::fputc(*p, stderr);
    }
  }
}

}  // namespace

void print_usage(const tool_texts &texts, const char *program_path) {
  const char *name = program_name(program_path);
  std::fprintf(stderr, "Build:%s\n", build_date_text());
  put_with_name(texts.description, name);
  put_with_name(texts.usage, name);
  for (const char *const *line = texts.further; line != nullptr && *line != nullptr; ++line)
    put_with_name(*line, name);
  std::exit(1);
}
