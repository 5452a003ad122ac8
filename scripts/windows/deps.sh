#!/usr/bin/env bash
# Builds the Windows build's dependencies, FreeType, SDL 1.2 and SDL_ttf for
# the game and GoogleTest for its tests, as static libraries for
# x86_64-w64-mingw32 from Debian's source packages, into a prefix cached
# between runs and keyed by the package versions, the cross-compiler's
# version and this script. Prints the prefix on stdout.
#
# Several work trees may share the cache: a prefix stays as long as some
# build has used it in the last week, whatever its key.
#
# Env: QUINDORA_WINDOWS_DEPS_CACHE  cache folder
#        (default ${XDG_CACHE_HOME:-$HOME/.cache}/quindora/windows-deps)
#      QUINDORA_JOBS                make's parallel jobs (default 2)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
host=x86_64-w64-mingw32
cache=${QUINDORA_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quindora/windows-deps}
jobs=${QUINDORA_JOBS:-2}
log() { echo "deps: $*" >&2; }
die() { echo "deps: $*" >&2; exit 1; }

command -v "$host-gcc" >/dev/null || die "$host-gcc is missing (package g++-mingw-w64-x86-64-posix)"
command -v dpkg-source >/dev/null || die "dpkg-source is missing (package dpkg-dev)"
command -v cmake >/dev/null || die "cmake is missing (package cmake)"
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock -w 3600 9 || die "another build holds $cache/.lock"

# Our own apt configuration: the machine's Debian entries as deb-src, with
# lists and caches of our own, so the system's configuration is left alone.
apt_dir=$cache/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
"$here/apt-sources.sh" "$apt_dir/sources.list.d" || die "no Debian source entries could be derived from /etc/apt"
apt_opts=(
  -o "Dir::Etc::SourceList=/dev/null"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root"
  -o "Acquire::Languages=none"
  -o "Acquire::Retries=3"
  -o "Acquire::http::Timeout=60"
)
if ! timeout 600 apt-get "${apt_opts[@]}" -qq update >&2; then
  ls "$apt_dir"/lists/*Sources* >/dev/null 2>&1 || die "apt-get update of the source lists failed"
  log "apt-get update failed; using the source lists from the last run"
fi

# The version apt-get source would fetch, from the .dsc's file name.
source_version() {
  apt-get "${apt_opts[@]}" -qq source --print-uris "$1" 2>/dev/null |
    sed -n "s/^'[^']*' $1_\\(.*\\)\\.dsc .*/\\1/p" | head -n 1
}
ft_version=$(source_version freetype)
sdl_version=$(source_version libsdl1.2)
ttf_version=$(source_version sdl-ttf2.0)
gtest_version=$(source_version googletest)
[ -n "$ft_version" ] || die "no source package for freetype"
[ -n "$sdl_version" ] || die "no source package for libsdl1.2"
[ -n "$ttf_version" ] || die "no source package for sdl-ttf2.0"
[ -n "$gtest_version" ] || die "no source package for googletest"
case "$ft_version" in 2.12.1*) ;; *) die "expected FreeType 2.12.1, apt offers $ft_version" ;; esac
case "$sdl_version" in 1.2.15*) ;; *) die "expected SDL 1.2.15, apt offers $sdl_version" ;; esac
case "$ttf_version" in 2.0.11*) ;; *) die "expected SDL_ttf 2.0.11, apt offers $ttf_version" ;; esac
case "$gtest_version" in 1.12.1*) ;; *) die "expected GoogleTest 1.12.1, apt offers $gtest_version" ;; esac
gcc_version=$("$host-gcc" -dumpfullversion 2>/dev/null || "$host-gcc" -dumpversion)
script_hash=$(cat "$0" | sha256sum | cut -c1-12)
key="freetype-$ft_version-sdl-$sdl_version-ttf-$ttf_version-gtest-$gtest_version-gcc-$gcc_version-$script_hash"
key=${key//[^A-Za-z0-9.+_-]/_}
prefix=$cache/$key

if [ -f "$prefix/.complete" ]; then
  touch "$prefix/.complete"
  log "cached: $prefix"
  echo "$prefix"
  exit 0
fi

log "building FreeType $ft_version, SDL $sdl_version, SDL_ttf $ttf_version and GoogleTest $gtest_version into $prefix"
rm -rf "$prefix"
work=$(mktemp -d "$cache/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$prefix"

fetch() {  # source package -> its unpacked folder
  (cd "$work" && timeout 900 apt-get "${apt_opts[@]}" -qq source "$1" >"$work/$1.fetch.log" 2>&1) ||
    { cat "$work/$1.fetch.log" >&2; die "apt-get source $1 failed"; }
  local dir
  dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1)
  [ -n "$dir" ] || die "apt-get source $1 left no $1-* folder"
  echo "$dir"
}

run_logged() {  # name command... ; shows the log's tail when it fails
  local name=$1; shift
  if ! nice -n 10 "$@" >"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log" >&2
    die "$name failed"
  fi
}

# FreeType: its configure script asks pkg-config for its optional companions;
# pointing pkg-config into the prefix keeps it from reporting the build
# machine's. None of the companions is wanted: the game only needs TrueType.
ft_src=$(fetch freetype)
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
(cd "$ft_src" &&
  run_logged freetype-configure ./configure --host=$host --prefix="$prefix" \
    --enable-static --disable-shared --enable-freetype-config \
    --without-zlib --without-bzip2 --without-png --without-harfbuzz --without-brotli \
    CFLAGS="-O2" &&
  run_logged freetype-make make -j"$jobs" &&
  run_logged freetype-install make install)

# SDL 1.2: video, events and timers through the Win32 GDI driver. No audio,
# CD-ROM or joystick, and no redirection of stdout/stderr into files beside
# the program: the game writes no files and its start-up errors go to stderr.
sdl_src=$(fetch libsdl1.2)
(cd "$sdl_src" &&
  run_logged sdl-configure ./configure --host=$host --prefix="$prefix" \
    --enable-static --disable-shared --disable-audio --disable-cdrom --disable-joystick \
    --disable-directx --disable-stdio-redirect CFLAGS="-O2" &&
  run_logged sdl-make make -j"$jobs" &&
  run_logged sdl-install make install)

# SDL_ttf, the very text code of the Linux build: Debian's source with its
# patches, the library alone (not its OpenGL and viewer examples), against
# the FreeType and SDL above through their config scripts. Debian's patches
# leave Makefile.am newer than the Makefile.in made from it: the dates are
# set back so that make does not want to run automake.
ttf_src=$(fetch sdl-ttf2.0)
(cd "$ttf_src" &&
  touch -r configure aclocal.m4 configure.in Makefile.am Makefile.in &&
  run_logged ttf-configure ./configure --host=$host --prefix="$prefix" \
    --enable-static --disable-shared --disable-sdltest \
    --with-freetype-prefix="$prefix" --with-sdl-prefix="$prefix" CFLAGS="-O2" &&
  run_logged ttf-make make -j"$jobs" libSDL_ttf.la &&
  run_logged ttf-install make install-libLTLIBRARIES install-libSDL_ttfincludeHEADERS install-pkgconfigDATA)

# GoogleTest, for the unit and harness tests run under Wine: gtest and
# gtest_main only (the tests use no gMock), with the posix compilers' threads.
gtest_src=$(fetch googletest)
run_logged gtest-configure cmake -S "$gtest_src" -B "$work/gtest-build" \
  -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 \
  -DCMAKE_C_COMPILER=$host-gcc-posix -DCMAKE_CXX_COMPILER=$host-g++-posix \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -DBUILD_SHARED_LIBS=OFF
run_logged gtest-make cmake --build "$work/gtest-build" -j"$jobs"
run_logged gtest-install cmake --install "$work/gtest-build"

for f in "$prefix/lib/libfreetype.a" "$prefix/lib/libSDL.a" "$prefix/lib/libSDLmain.a" \
         "$prefix/lib/libSDL_ttf.a" "$prefix/include/SDL/SDL_ttf.h" "$prefix/lib/pkgconfig/SDL_ttf.pc" \
         "$prefix/lib/pkgconfig/freetype2.pc" "$prefix/lib/pkgconfig/sdl.pc" \
         "$prefix/lib/libgtest.a" "$prefix/lib/libgtest_main.a" "$prefix/lib/cmake/GTest/GTestConfig.cmake"; do
  [ -f "$f" ] || die "the build did not install $f"
done
printf 'freetype %s\nsdl %s\nsdl-ttf %s\ngoogletest %s\ngcc %s\n' "$ft_version" "$sdl_version" \
  "$ttf_version" "$gtest_version" "$gcc_version" >"$prefix/.complete"

# Unfinished prefixes are dropped (none is being built: we hold the lock),
# and so are those that no build has used for a week. Another work tree's
# build may still link against a prefix of another key.
for old in "$cache"/*/; do
  old=${old%/}
  case "$old" in "$prefix"|"$apt_dir"|"$work") continue ;; esac
  if [ ! -f "$old/.complete" ] || [ -n "$(find "$old/.complete" -mtime +7)" ]; then
    rm -rf "$old"
  fi
done
log "built: $prefix"
echo "$prefix"
