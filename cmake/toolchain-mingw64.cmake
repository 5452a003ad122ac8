# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix-threads
# compilers of g++-mingw-w64-x86-64-posix).
#
# QUINDORA_WINDOWS_PREFIX names the prefix that holds SDL 1.2 and FreeType
# built for the target (scripts/windows/deps.sh prints it); give it with -D
# or in the environment. pkg-config looks only there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUINDORA_WINDOWS_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QUINDORA_WINDOWS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUINDORA_WINDOWS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUINDORA_WINDOWS_TRIPLE}-windres)

if(NOT QUINDORA_WINDOWS_PREFIX AND DEFINED ENV{QUINDORA_WINDOWS_PREFIX})
  set(QUINDORA_WINDOWS_PREFIX "$ENV{QUINDORA_WINDOWS_PREFIX}")
endif()
if(NOT QUINDORA_WINDOWS_PREFIX OR NOT EXISTS "${QUINDORA_WINDOWS_PREFIX}/lib/pkgconfig/sdl.pc")
  message(FATAL_ERROR "QUINDORA_WINDOWS_PREFIX must name the prefix that scripts/windows/deps.sh "
                      "built (it has lib/pkgconfig/sdl.pc); it is \"${QUINDORA_WINDOWS_PREFIX}\"")
endif()
# The compiler checks run in their own projects: they get the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUINDORA_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH "${QUINDORA_WINDOWS_PREFIX}" /usr/${QUINDORA_WINDOWS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# find_file also finds data for the package (the font) on the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)

set(ENV{PKG_CONFIG_LIBDIR} "${QUINDORA_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Programs built here run under Wine (the test programs, through ctest).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR AND EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()

# The program needs only Windows' own DLLs: libgcc, libstdc++ and winpthread
# are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
