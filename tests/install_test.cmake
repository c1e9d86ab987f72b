# Installs the build into a fresh prefix, then runs the installed tool and renders the
# installed manual page. Run as: cmake -DBUILD_DIR=... -DPREFIX=... -P install_test.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

execute_process(COMMAND "${PREFIX}/bin/zonepix" RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out STREQUAL "zonepix <FIELD[.MAP]>\n")
  message(FATAL_ERROR "the installed zonepix answered ${status}: '${out}'")
endif()

set(page "${PREFIX}/share/man/man1/zonepix.1")
if(NOT EXISTS "${page}")
  message(FATAL_ERROR "no manual page at ${page}")
endif()
find_program(GROFF groff)
if(GROFF)
  # -ww reports every warning; a clean page prints none.
  execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -z "${page}" ERROR_VARIABLE warnings
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff finds fault with the manual page: ${warnings}")
  endif()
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
endif()
