# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (packages
# mingw-w64 and g++-mingw-w64-x86-64-posix), used for this project and for
# the Allegro it links; scripts/build-windows passes it to both:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake ...
# Adapted from Allegro 4.4's own cmake/Toolchain-mingw.cmake. The -posix
# compilers, on winpthreads, are the ones whose C++ library has the
# std::mutex and std::condition_variable that GoogleTest needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

# Headers and libraries from the target's own tree and the directories the
# caller names in CMAKE_PREFIX_PATH; programs from the build machine.
# (CMAKE_PREFIX_PATH's directories are roots too, since ONLY below confines
# every search to the roots: scripts/build-windows names its Allegro so.)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Never the build machine's own .pc files.
set(ENV{PKG_CONFIG_LIBDIR} ${CMAKE_FIND_ROOT_PATH}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
