# The browser viewer's build: clang's wasm32-wasi target with Debian's WASI C library and
# libc++ (packages clang, llvm, lld, wasi-libc, libc++-dev-wasm32, libclang-rt-dev-wasm32), as a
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
# The libraries that the module links must be archived, and indexed, by LLVM's own tools, which
# know WebAssembly objects; the system's ar leaves them without an index. They come with
# Debian's llvm package, not with clang's; clang names the ones of its own version, wherever
# Debian put them.
foreach(tool ar ranlib)
  execute_process(COMMAND clang++ -print-prog-name=llvm-${tool} OUTPUT_VARIABLE program
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(TOUPPER ${tool} variable)
  set(CMAKE_${variable} "${program}" CACHE FILEPATH "The archiver's ${tool}, LLVM's")
endforeach()
