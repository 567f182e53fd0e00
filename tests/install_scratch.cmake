# SPDX-License-Identifier: GPL-2.0-or-later
# cmake -DPREFIX=DIR -DBUILD=DIR -P install_scratch.cmake: a fresh install of
# the build into DIR, as a user's prefix holds it.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install ${BUILD} --prefix ${PREFIX} failed")
endif()
