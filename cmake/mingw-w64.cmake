# Cross-building for 64-bit Windows with MinGW-w64's posix-thread compilers.
# QEL_WINDOWS_DEPS names the prefix of the cross-built codec libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QEL_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QEL_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QEL_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${QEL_MINGW_HOST}-windres)
set(QEL_WIDL ${QEL_MINGW_HOST}-widl)

if(NOT QEL_WINDOWS_DEPS AND DEFINED ENV{QEL_WINDOWS_DEPS})
  set(QEL_WINDOWS_DEPS $ENV{QEL_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${QEL_MINGW_HOST} ${QEL_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compilers' own runtime (libgcc, libstdc++, winpthreads) goes into each
# binary, so that the DLLs and programs need nothing beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
