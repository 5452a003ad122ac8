# Windows build: SDL 1.2, SDL_ttf and FreeType come as static libraries from
# the prefix that the toolchain file points pkg-config at (scripts/windows/deps.sh
# builds them from Debian's sources). The rest of the project links
# PkgConfig::SDL as on Linux.

# Asked on every configure run, so that a new prefix is never mixed with the
# flags of an old one. SDL_ttf's own file names only SDL: FreeType follows it,
# and SDL comes last, as static libraries need.
function(quindora_windows_pkg_config out)
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --static ${ARGN} SDL_ttf freetype2 sdl
    OUTPUT_VARIABLE flags ERROR_VARIABLE problem RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config finds no SDL 1.2, SDL_ttf and FreeType in ${QUINDORA_WINDOWS_PREFIX}: ${problem}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()
quindora_windows_pkg_config(QUINDORA_WINDOWS_CFLAGS --cflags)
# These carry SDLmain (its WinMain calls the program's main, which SDL's
# headers rename SDL_main) and the Windows libraries that SDL needs.
quindora_windows_pkg_config(QUINDORA_WINDOWS_LIBS --libs)
# The game is a GUI program by its WIN32_EXECUTABLE property; the test
# programs stay console programs, with GoogleTest's main.
list(REMOVE_ITEM QUINDORA_WINDOWS_LIBS -mwindows)

# mingw-w64 declares the POSIX re-entrant time functions (gmtime_r, ...) only
# on request.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)

add_library(PkgConfig::SDL INTERFACE IMPORTED)
target_compile_options(PkgConfig::SDL INTERFACE $<$<COMPILE_LANGUAGE:C,CXX>:${QUINDORA_WINDOWS_CFLAGS}>)
target_link_libraries(PkgConfig::SDL INTERFACE ${QUINDORA_WINDOWS_LIBS})
