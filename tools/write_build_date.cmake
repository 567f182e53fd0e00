# SPDX-License-Identifier: GPL-2.0-or-later
# cmake -DOUT=FILE -P write_build_date.cmake: writes cartlink's build date
# (UTC, YYYY-MM-DD) into FILE as a C++ definition, and leaves FILE as it
# was when the date is the same, so that a build on the same day compiles
# nothing again. string(TIMESTAMP) takes SOURCE_DATE_EPOCH when it is set:
# a reproducible build shows its source date.
string(TIMESTAMP date "%Y-%m-%d" UTC)
set(text "// The date cartlink was built, for cartlink --version.\n#define CARTLINK_COMMAND_BUILD_DATE \"${date}\"\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
