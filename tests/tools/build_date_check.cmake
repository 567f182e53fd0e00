# SPDX-License-Identifier: GPL-2.0-or-later
# cmake -DSCRIPT=write_build_date.cmake -DOUT=FILE -P build_date_check.cmake:
# with SOURCE_DATE_EPOCH set, the date written is that epoch's, in UTC
# (946684799 is the last second of 1999, UTC); without it, today's.
unset(ENV{SOURCE_DATE_EPOCH})
file(REMOVE "${OUT}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=946684799
                        "${CMAKE_COMMAND}" -DOUT=${OUT} -P "${SCRIPT}" RESULT_VARIABLE failed)
file(READ "${OUT}" text)
if(failed OR NOT text MATCHES "#define CARTLINK_COMMAND_BUILD_DATE \"1999-12-31\"\n")
  message(FATAL_ERROR "with SOURCE_DATE_EPOCH=946684799: ${text}")
endif()
string(TIMESTAMP before "%Y-%m-%d" UTC)
execute_process(COMMAND "${CMAKE_COMMAND}" -DOUT=${OUT} -P "${SCRIPT}")
string(TIMESTAMP after "%Y-%m-%d" UTC)
file(READ "${OUT}" text)
if(NOT text MATCHES "\"(${before}|${after})\"")
  message(FATAL_ERROR "without SOURCE_DATE_EPOCH, not today (${before}): ${text}")
endif()
