# What `cmake --install` puts into a prefix for programs that use the library (component
# `library`, which the Debian package of the tool leaves out):
#   the headers                include/zonepix/zonepix_c.h (C, the stable face) and
#                              include/zonepix/zonepix.h (C++20), which document every function,
#   the shared library         lib/libzonepix.so.1.0.0, with its links .so.1 and .so,
#   the static library         lib/libzonepix.a,
#   the CMake package          lib/cmake/zonepix/: find_package(zonepix), then zonepix::zonepix
#                              (shared) or zonepix::zonepix_static,
#   the pkg-config file        lib/pkgconfig/zonepix.pc (--static: the archive's needs).
# Every path in the package and the pkg-config file is relative to where they were installed,
# so the prefix can be moved.
if(NOT TARGET zonepix_shared)
  return()
endif()
include(CMakePackageConfigHelpers)
set(zonepix_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zonepix)

install(FILES ${PROJECT_SOURCE_DIR}/include/zonepix/zonepix.h
              ${PROJECT_SOURCE_DIR}/include/zonepix/zonepix_c.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zonepix COMPONENT library)
install(TARGETS zonepix_shared zonepix_static EXPORT zonepix_targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
install(EXPORT zonepix_targets NAMESPACE zonepix:: FILE zonepixTargets.cmake
        DESTINATION ${zonepix_cmake_dir} COMPONENT library)
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/zonepixConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/zonepixConfig.cmake
                              INSTALL_DESTINATION ${zonepix_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zonepixConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zonepixConfig.cmake
              ${PROJECT_BINARY_DIR}/zonepixConfigVersion.cmake
        DESTINATION ${zonepix_cmake_dir} COMPONENT library)

# The pkg-config file finds the prefix from its own place.
file(RELATIVE_PATH zonepix_pc_to_prefix
     /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" zonepix_pc_to_prefix "${zonepix_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/zonepix.pc.in ${PROJECT_BINARY_DIR}/zonepix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zonepix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT library)
