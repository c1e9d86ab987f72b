# The browser viewer's build: clang's wasm32-wasi target with Debian's WASI C library and
# libc++ (packages clang, lld, wasi-libc, libc++-dev-wasm32, libclang-rt-dev-wasm32), as a
# module that the page instantiates itself. CMake knows no WASI platform, so it is Generic.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_SYSROOT /usr)
# A library is all that the compiler check can link without the page's exports.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
