#!/usr/bin/env bash
# Qt 6 for Windows (MinGW-w64, 64-bit), built from Debian's own source package
# of the Qt the Linux build uses, once, into a cache folder named by Qt's
# version and a digest of everything that shapes the build (the options below,
# the compiler, this script). A later run finds it there and only prints its
# path; a change of version or options builds a new one beside it.
#
#   qt-windows.sh            builds when needed; prints the Qt prefix last
#   qt-windows.sh --prefix   prints the prefix it would use, builds nothing
#
# The cache folder, its lock and the source package (kept in the cache once
# fetched from Debian's archive, and taken from there on a rebuild) are those
# of scripts/windows-cache.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
project=$PWD
source scripts/windows-cache.sh

log() { echo "--- qt-windows: $*" >&2; }

# The Qt the Linux build compiles against: its version is the source to fetch.
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
if [[ -z $qt_version ]]; then
  echo "qt-windows.sh: qt6-base-dev is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
upstream=${qt_version%%-*}
upstream=${upstream#*:}
upstream=${upstream%%+*}

toolchain=$project/cmake/mingw-w64-x86_64-posix.cmake
# Only what the window and its tests need: Core, Gui, Widgets, Test, the
# windows and offscreen platforms and the Windows style. Every third-party
# library is Qt's bundled copy: the Windows side has no system to take them
# from. tabletevent is off because Debian's tarball lacks wintab.h, which
# the windows platform needs for tablets. Optimised for size: it compiles
# faster than -O3 and keeps the installer small, and the window does not
# need Qt's last percent of speed. direct2d1_1 only builds the Direct2D
# platform plugin, a second copy of the windows platform that nothing here
# loads (some sixty of its files); Direct2D itself stays, for the DirectWrite
# font engine the windows platform uses.
options=(
  -DCMAKE_BUILD_TYPE=Release -DFEATURE_optimize_size=ON
  -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF
  -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_printsupport=OFF -DFEATURE_direct2d1_1=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF
  -DFEATURE_tabletevent=OFF
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF
  -DFEATURE_imageformatplugin=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF
  -DFEATURE_system_jpeg=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_doubleconversion=OFF
)
# Raised when a change of this script changes the Qt it builds.
recipe=2
compiler=$(x86_64-w64-mingw32-g++-posix --version 2>/dev/null | head -n1 || echo none)
digest=$({
  printf '%s\n' "$qt_version" "$compiler" "$recipe" "${options[@]}"
  cat "$toolchain"
} | sha256sum | cut -c1-12)

prefix=$windows_cache_root/qt-windows-$upstream-$digest
if [[ ${1:-} == --prefix ]]; then
  echo "$prefix"
  exit 0
fi
if windows_cache_found "$prefix"; then
  log "Qt $upstream for Windows found in $prefix"
  echo "$prefix"
  exit 0
fi

# Another run may be building this very Qt: one builder at a time.
windows_cache_lock qt-windows
if windows_cache_found "$prefix"; then
  echo "$prefix"
  exit 0
fi

./scripts/install-deps.sh g++-mingw-w64-x86-64-posix qt6-base-dev-tools dpkg-dev
if [[ $compiler == none ]]; then
  # The compiler came just now: the digest must name the one that builds.
  exec "$project/scripts/qt-windows.sh" "$@"
fi

work=$prefix.work
rm -rf -- "$work"
log "unpacking the qt6-base $qt_version source (kept in the cache, else fetched from Debian's archive)"
src=$(windows_cache_source "$work" qt6-base "$qt_version" \
  "upgrade qt6-base-dev (apt-get update && apt-get install qt6-base-dev qt6-base-dev-tools) and run this again")
if [[ ! -f $src/CMakeLists.txt ]]; then
  echo "qt-windows.sh: the qt6-base source did not unpack" >&2
  exit 1
fi

# ---- Configure, build, install ------------------------------------------------
log "configuring Qt $upstream for Windows"
cmake -S "$src" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  "${options[@]}" >"$work/configure.log" 2>&1 || {
  tail -n 60 "$work/configure.log" >&2
  exit 1
}
log "building Qt $upstream for Windows (about half an hour on two cores)"
start=$SECONDS
cmake --build "$work/build" >"$work/build.log" 2>&1 || {
  tail -n 60 "$work/build.log" >&2
  exit 1
}
log "built in $((SECONDS - start)) s"
rm -rf -- "$prefix"
cmake --install "$work/build" >"$work/install.log" 2>&1 || {
  tail -n 30 "$work/install.log" >&2
  exit 1
}
printf '%s\n' "$qt_version" >"$prefix/.complete"
rm -rf -- "$work"
log "Qt $upstream for Windows installed in $prefix"
echo "$prefix"
