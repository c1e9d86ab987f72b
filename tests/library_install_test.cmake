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
  file(SHA256 "${dir}/coast.BMP" picture)
  if(NOT picture STREQUAL tool_picture)
    message(FATAL_ERROR "the ${name} consumer's picture is not the tool's")
  endif()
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
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")
execute_process(COMMAND "${CXX}" ${cxx_flags} "${SOURCE_DIR}/tests/consumer/consumer.cpp" ${flags}
                        "-Wl,-rpath,${prefix}/${LIBDIR}" -o "${WORK}/pkg-config-consumer"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building with pkg-config's flags (${flags}) failed:\n${out}")
endif()
check_consumer(pkg-config "${WORK}/pkg-config-consumer")

file(REMOVE_RECURSE "${WORK}")
