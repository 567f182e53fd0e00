# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the build as the package does (prefix /usr, into a scratch
# DESTDIR) and checks the file list: cartlink and cartsim in bin/ and
# nothing else there (no flashrom, no upload: other packages own those
# names), the classic tools in libexec/cartlink, the manual pages, the
# shell completion; then runs the installed cartlink, which must find the
# classic tools from where it is installed.
# Called with -DBUILD_DIR=... -DDESTDIR=... -DBIN_PROGRAMS=a;b -DLIBEXEC_PROGRAMS=c;d
#             -DMAN_PAGES=e;f -DBASH=/bin/bash (optional)
file(REMOVE_RECURSE "${DESTDIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${DESTDIR}"
                        "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix /usr
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}): ${errors}")
endif()
set(root "${DESTDIR}/usr")
set(missing "")
set(expected_bin "")
foreach(program ${BIN_PROGRAMS})
  list(APPEND expected_bin "bin/${program}")
endforeach()
foreach(program ${LIBEXEC_PROGRAMS})
  if(NOT EXISTS "${root}/libexec/cartlink/${program}" OR IS_DIRECTORY "${root}/libexec/cartlink/${program}")
    list(APPEND missing "libexec/cartlink/${program}")
  endif()
endforeach()
foreach(page ${MAN_PAGES})
  if(NOT EXISTS "${root}/share/man/man1/${page}.1")
    list(APPEND missing "share/man/man1/${page}.1")
  endif()
endforeach()
foreach(file share/doc/cartlink/hardware.md share/doc/cartlink/LICENSE share/doc/cartlink/AUTHORS
             share/bash-completion/completions/cartlink share/bash-completion/completions/cartsim
             share/zsh/vendor-completions/_cartlink)
  if(NOT EXISTS "${root}/${file}")
    list(APPEND missing "${file}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not installed: ${missing}")
endif()

# bin/ holds exactly the two programs: a classic tool there would take a
# command name another package owns.
file(GLOB installed_bin RELATIVE "${root}" "${root}/bin/*")
list(SORT installed_bin)
list(SORT expected_bin)
if(NOT installed_bin STREQUAL expected_bin)
  message(FATAL_ERROR "bin/ holds ${installed_bin}, not ${expected_bin}")
endif()
# No manual page of ours may shadow another package's: only cartlink*,
# cartsim.
file(GLOB pages RELATIVE "${root}/share/man/man1" "${root}/share/man/man1/*")
foreach(page ${pages})
  if(NOT page MATCHES "^cartlink(-[a-z]+)?\\.1$" AND NOT page STREQUAL "cartsim.1")
    message(FATAL_ERROR "manual page ${page} could shadow another package's")
  endif()
  # whatis and mandb list a page under the names of its NAME line and its
  # title: both must be the file's own name.
  string(REGEX REPLACE "\\.1$" "" name "${page}")
  string(TOUPPER "${name}" title)
  file(STRINGS "${root}/share/man/man1/${page}" lines LIMIT_COUNT 20)
  set(head "")
  foreach(text ${lines})
    if(NOT text MATCHES "^\\.\\\\\"")  # roff comments (.\") come before the title
      list(APPEND head "${text}")
    endif()
  endforeach()
  list(LENGTH head head_lines)
  if(head_lines LESS 3)
    message(FATAL_ERROR "manual page ${page} is shorter than its title and NAME line")
  endif()
  list(GET head 0 th)
  list(GET head 1 name_heading)
  list(GET head 2 name_line)
  if(NOT th MATCHES "^\\.TH ${title} 1 ")
    message(FATAL_ERROR "manual page ${page} has the title line \"${th}\", not .TH ${title} 1")
  endif()
  if(NOT name_heading STREQUAL ".SH NAME" OR NOT name_line MATCHES "^${name} \\\\- ")
    message(FATAL_ERROR "manual page ${page} has the NAME line \"${name_line}\", not \"${name} \\- ...\"")
  endif()
endforeach()

# The installed cartlink reaches the installed classic tool.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env CARTLINK_LPT1= "${root}/bin/cartlink" flashrom
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT err MATCHES "^Build:[^\n]*\nflashrom flashes QNL3 ROM\\.\nUsage: flashrom ")
  message(FATAL_ERROR "installed cartlink flashrom gave status ${status} and:\n${err}")
endif()

# The bash completion loads and completes.
if(BASH)
  execute_process(COMMAND "${BASH}" -c
    "source '${root}/share/bash-completion/completions/cartlink' && complete -p cartlink && COMP_WORDS=(cartlink rom fl) COMP_CWORD=2 && _cartlink && echo \"\${COMPREPLY[*]}\""
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "complete -o filenames -F _cartlink cartlink\nflash\n")
    message(FATAL_ERROR "bash completion: status ${status}, output:\n${out}${err}")
  endif()
  # cartsim's, loaded alone as bash-completion loads it, finds cartlink's
  # file-name helper beside it.
  execute_process(COMMAND "${BASH}" -c
    "source '${root}/share/bash-completion/completions/cartsim' && complete -p cartsim && COMP_WORDS=(cartsim run --rom '${root}/share/doc/cartlink/LIC') COMP_CWORD=3 && _cartsim && echo \"\${COMPREPLY[*]}\""
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "complete -o filenames -F _cartsim cartsim\n${root}/share/doc/cartlink/LICENSE\n")
    message(FATAL_ERROR "cartsim's bash completion: status ${status}, output:\n${out}${err}")
  endif()
endif()
file(REMOVE_RECURSE "${DESTDIR}")
