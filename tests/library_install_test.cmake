# Installs the build into a fresh prefix and builds a program against the installed library,
# as a user outside this build would: with CMake's find_package, against the shared library and
# against the archive, and with pkg-config. Each program converts the sample map, and its
# picture must be the installed tool's, byte for byte. Run as:
#   cmake -DBUILD_DIR=... -DWORK=... -DSOURCE_DIR=... -DCXX=... "-DCXX_FLAGS=..."
#         "-DLINKER_FLAGS=..." -DLIBDIR=lib -P library_install_test.cmake
# CXX_FLAGS and LINKER_FLAGS are the build's own, so that a sanitized build's library links.
set(prefix "${WORK}/prefix")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

# The installed tool's picture of the sample map at scale 4.
file(MAKE_DIRECTORY "${WORK}/tool")
file(COPY_FILE "${SOURCE_DIR}/examples/coast.MAP" "${WORK}/tool/coast.MAP")
execute_process(COMMAND "${prefix}/bin/zonepix" coast.MAP 4 WORKING_DIRECTORY "${WORK}/tool"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0 OR NOT EXISTS "${WORK}/tool/coast.BMP")
  message(FATAL_ERROR "the installed tool failed: ${status}")
endif()
file(SHA256 "${WORK}/tool/coast.BMP" tool_picture)

# The picture FILE that the NAME consumer wrote is the tool's, byte for byte.
function(expect_tool_picture name file)
  file(SHA256 "${file}" picture)
  if(NOT picture STREQUAL tool_picture)
    message(FATAL_ERROR "the ${name} consumer's picture is not the tool's")
  endif()
endfunction()

# Runs a consumer in a folder of its own and compares its picture with the tool's.
function(check_consumer name program)
  set(dir "${WORK}/run-${name}")
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${SOURCE_DIR}/examples/coast.MAP" "${dir}/coast.MAP")
  execute_process(COMMAND "${program}" coast.MAP 4 coast.BMP WORKING_DIRECTORY "${dir}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "1024 x 1024, 2097206 bytes\n")
    message(FATAL_ERROR "the ${name} consumer answered ${status}: '${out}' '${err}'")
  endif()
  expect_tool_picture(${name} "${dir}/coast.BMP")
endfunction()

# find_package, from a fresh folder outside the build, with only the prefix to look in.
foreach(target zonepix zonepix_static)
  set(build "${WORK}/cmake-${target}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/consumer" -B "${build}"
                          "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX}"
                          "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
                          -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DZONEPIX_TARGET=zonepix::${target}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring the consumer of zonepix::${target} failed:\n${out}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "building the consumer of zonepix::${target} failed:\n${out}")
  endif()
  check_consumer(${target} "${build}/consumer")
endforeach()
# The shared consumer loads the installed library; the static one needs none.
execute_process(COMMAND ldd "${WORK}/cmake-zonepix/consumer" OUTPUT_VARIABLE linked)
if(NOT linked MATCHES "${prefix}/${LIBDIR}/libzonepix.so.1 ")
  message(FATAL_ERROR "the shared consumer does not load the installed library:\n${linked}")
endif()
execute_process(COMMAND ldd "${WORK}/cmake-zonepix_static/consumer" OUTPUT_VARIABLE linked)
if(linked MATCHES "libzonepix")
  message(FATAL_ERROR "the static consumer loads a zonepix library:\n${linked}")
endif()

# The shared library exports the interface alone, each name under the version node; the
# archive defines no global name but the C interface's and the namespace's.
execute_process(COMMAND nm -D --defined-only "${prefix}/${LIBDIR}/libzonepix.so.1"
                RESULT_VARIABLE status OUTPUT_VARIABLE exported)
string(REGEX MATCHALL "[^\n]+" exported "${exported}")
foreach(line IN LISTS exported)
  if(NOT line MATCHES " A ZONEPIX_1$" AND
     NOT line MATCHES " (zonepix_[a-z_]+|_ZN[K]?7zonepix[A-Za-z0-9_]+)@@ZONEPIX_1$")
    message(FATAL_ERROR "the shared library exports more than its interface: ${line}")
  endif()
endforeach()
if(NOT exported MATCHES "zonepix_convert@@ZONEPIX_1")
  message(FATAL_ERROR "the shared library does not export the C interface: ${exported}")
endif()
execute_process(COMMAND nm -g --defined-only "${prefix}/${LIBDIR}/libzonepix.a"
                OUTPUT_VARIABLE archived)
string(REGEX MATCHALL "\n[0-9a-f]+ [TDBR] [^\n]+" archived "${archived}")
foreach(line IN LISTS archived)
  if(NOT line MATCHES " [TDBR] (zonepix_[a-z_]+|_Z[A-Z]*N[K]?7zonepix[A-Za-z0-9_]+)$")
    message(FATAL_ERROR "the archive defines a global name outside the library's: ${line}")
  endif()
endforeach()

# Another language, through the C interface alone: Python's ctypes converts the sample map.
# (A sanitized library loads only into a sanitized program, which no Python here is.)
find_program(PYTHON NAMES python3 NO_CACHE)
if(CXX_FLAGS MATCHES "-fsanitize=")
  message(STATUS "a sanitized build: the ctypes consumer is not tried")
elseif(PYTHON)
  file(MAKE_DIRECTORY "${WORK}/run-ctypes")
  file(COPY_FILE "${SOURCE_DIR}/examples/coast.MAP" "${WORK}/run-ctypes/coast.MAP")
  execute_process(COMMAND "${PYTHON}" -c "
import ctypes, errno, sys
library = ctypes.CDLL(sys.argv[1])
library.zonepix_message.restype = ctypes.c_char_p
error = ctypes.c_int(-1)
status = library.zonepix_convert(b'coast.MAP', b'coast.BMP', 4, ctypes.byref(error))
assert (status, error.value) == (0, 0), (status, library.zonepix_message(status))
status = library.zonepix_convert(b'none.MAP', b'none.BMP', 4, ctypes.byref(error))
assert library.zonepix_message(status) == b\"File can't open\", status
assert error.value == errno.ENOENT, error.value
print(library.zonepix_version())
" "${prefix}/${LIBDIR}/libzonepix.so.1" WORKING_DIRECTORY "${WORK}/run-ctypes"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out MATCHES "^[0-9]+\n$")
    message(FATAL_ERROR "the ctypes consumer answered ${status}: '${out}' '${err}'")
  endif()
  expect_tool_picture(ctypes "${WORK}/run-ctypes/coast.BMP")
else()
  message(WARNING "no python3: the ctypes consumer is not tried")
endif()

# pkg-config, with only the prefix's file to find.
find_program(PKG_CONFIG pkg-config)
if(NOT PKG_CONFIG)
  message(WARNING "pkg-config is not installed: its consumer is not tried")
  return()
endif()
set(ENV{PKG_CONFIG_LIBDIR} "${prefix}/${LIBDIR}/pkgconfig")
execute_process(COMMAND "${PKG_CONFIG}" --cflags --libs zonepix RESULT_VARIABLE status
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pkg-config finds no zonepix: ${status}")
endif()
if(flags MATCHES "-std=")
  message(FATAL_ERROR "pkg-config's flags choose the program's language standard: ${flags}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")
separate_arguments(compile_only_flags UNIX_COMMAND "${CXX_FLAGS}")
# The C++ program chooses its own standard, which the header takes if it is C++20 or later.
foreach(standard c++20 gnu++2b)
  execute_process(COMMAND "${CXX}" -std=${standard} ${cxx_flags}
                          "${SOURCE_DIR}/tests/consumer/consumer.cpp" ${flags}
                          "-Wl,-rpath,${prefix}/${LIBDIR}" -o "${WORK}/pkg-config-${standard}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "building with -std=${standard} and pkg-config's flags (${flags}) failed:\n${out}")
  endif()
  check_consumer(pkg-config-${standard} "${WORK}/pkg-config-${standard}")
endforeach()

# A status that a C++ program drops is a warning.
file(WRITE "${WORK}/dropped.cpp" "#include <zonepix/zonepix.h>
int main() {
  zonepix::Picture picture;
  const unsigned char map[10] = {};
  zonepix::render(map, 4, picture);
}
")
execute_process(COMMAND "${CXX}" -std=c++20 -Werror=unused-result ${cxx_flags} -c
                        "${WORK}/dropped.cpp" ${flags} -o "${WORK}/dropped.o"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0 OR NOT out MATCHES "nodiscard|unused-result|ignoring return value")
  message(FATAL_ERROR "dropping render's status compiled without a warning:\n${out}")
endif()

# The C program, with the C compiler of the C++ compiler's family.
get_filename_component(cxx_name "${CXX}" NAME)
get_filename_component(cxx_dir "${CXX}" DIRECTORY)
string(REGEX REPLACE "clang\\+\\+" "clang" cc_name "${cxx_name}")
string(REGEX REPLACE "g\\+\\+" "gcc" cc_name "${cc_name}")
string(REGEX REPLACE "^c\\+\\+" "cc" cc_name "${cc_name}")
find_program(CC NAMES ${cc_name} HINTS "${cxx_dir}" NO_CACHE)
if(NOT CC)
  message(FATAL_ERROR "no C compiler ${cc_name} beside ${CXX} for the C consumer")
endif()
# A sanitized library needs the sanitizers' C++ runtime, which only the C++ driver links; any
# other C program is linked by the C compiler.
set(c_linker "${CC}")
if(CXX_FLAGS MATCHES "-fsanitize=")
  set(c_linker "${CXX}")
endif()
set(compile_flags ${flags})
list(FILTER compile_flags INCLUDE REGEX "^-I")
execute_process(COMMAND "${CC}" -std=c99 -Wall -Wextra -Werror ${compile_only_flags} ${compile_flags} -c
                        "${SOURCE_DIR}/tests/consumer/consumer.c" -o "${WORK}/consumer.o"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0)
  execute_process(COMMAND "${c_linker}" ${cxx_flags} "${WORK}/consumer.o" ${flags}
                          "-Wl,-rpath,${prefix}/${LIBDIR}" -o "${WORK}/c-consumer"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the C consumer with ${CC} failed:\n${out}")
endif()
check_consumer(c "${WORK}/c-consumer")

file(REMOVE_RECURSE "${WORK}")
