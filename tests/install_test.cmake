# Installs the build into a fresh prefix, checks that it holds exactly the files it should,
# then runs the installed tool and renders the installed manual page. Run as:
#   cmake -DBUILD_DIR=... -DPREFIX=... -DTOOL=bin/zonepix [-DEMULATOR=...]
#         [-DMANUAL_PAGE=share/man/man1/zonepix.1.gz] "-DFILES=bin/zonepix;..."
#         -P install_test.cmake
# TOOL and MANUAL_PAGE are where they are installed in the prefix; a build without a manual
# page (the Windows one) gives none, and a cross build gives the emulator that runs the tool.
# FILES lists every file the prefix is to hold, relative to it.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
set(expected ${FILES})
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "cmake --install put '${installed}' into the prefix, not '${expected}'")
endif()

execute_process(COMMAND ${EMULATOR} "${PREFIX}/${TOOL}" RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out STREQUAL "zonepix <FIELD[.MAP]>\n")
  message(FATAL_ERROR "the installed zonepix answered ${status}: '${out}'")
endif()

if(NOT MANUAL_PAGE)
  file(REMOVE_RECURSE "${PREFIX}")
  return()
endif()
set(page "${PREFIX}/${MANUAL_PAGE}")
if(NOT EXISTS "${page}")
  message(FATAL_ERROR "no manual page at ${page}")
endif()
find_program(GROFF groff)
find_program(GZIP gzip)
if(GROFF AND GZIP)
  # -ww reports every warning; a clean page prints none.
  execute_process(COMMAND "${GZIP}" -dc "${page}"
                  COMMAND "${GROFF}" -man -Tutf8 -ww -z ERROR_VARIABLE warnings
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff finds fault with the manual page: ${warnings}")
  endif()
else()
  message("not checked: the manual page's warnings (groff and gzip render it; this system lacks "
          "groff, which man-db brings)")
endif()
find_program(MAN man)
if(MAN)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env MANWIDTH=80 "${MAN}" -l "${page}"
                  OUTPUT_VARIABLE text RESULT_VARIABLE status)
  foreach(section NAME SYNOPSIS DESCRIPTION SCALES FILES "EXIT STATUS" DIAGNOSTICS EXAMPLES)
    if(NOT text MATCHES "\n${section}\n")
      message(FATAL_ERROR "man -l shows no ${section} section (status ${status})")
    endif()
  endforeach()
else()
  message("not checked: the manual page as man shows it (this system has no man; man-db brings it)")
endif()

# A test leaves nothing behind when it passes.
file(REMOVE_RECURSE "${PREFIX}")
