#!/usr/bin/env bash
# Which Qt and libpq for Windows a build configures with
# (cmake/QtForWindows.cmake, cmake/LibpqForWindows.cmake): the prefix that
# scripts/qt-windows.sh and scripts/libpq-windows.sh name for the version of
# today's Debian package, asked again at every configure, so that an upgrade
# of the package moves an existing build folder to the new library; a
# user's own -DVELTRA_QT_WINDOWS / -DVELTRA_LIBPQ_WINDOWS stays until taken
# back.
#
# The Debian package's version comes from a fake dpkg-query; the libraries
# are fake prefixes in a cache folder of the test's own, each holding what
# the build's find looks for, which tells where it was found.
# shellcheck source=tests/windows-build/testing.sh
source "$(dirname "$0")/testing.sh"

mkdir -p "$scratch/bin" "$scratch/project"
cat >"$scratch/bin/dpkg-query" <<'EOF'
#!/bin/sh
# dpkg-query -W -f='${Version}' PACKAGE: the version the test set.
for package; do :; done
case $package in
  qt6-base-dev) printf '%s' "$FAKE_QT_VERSION" ;;
  libpq-dev) printf '%s' "$FAKE_PQ_VERSION" ;;
  *) exit 1 ;;
esac
EOF
chmod +x "$scratch/bin/dpkg-query"
export PATH=$scratch/bin:$PATH VELTRA_QT_CACHE=$scratch/cache

# A project that takes the library as the Windows build does and writes down
# where its find found it (Qt6_DIR; PostgreSQL's header folder); the
# project's scripts beside it, as in the work tree.
ln -s "$project/scripts" "$project/cmake" "$scratch/project/"
cat >"$scratch/project/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(library_prefix_check NONE)
include(${VELTRA_SOURCE_DIR}/cmake/${MODULE})
if(MODULE STREQUAL QtForWindows.cmake)
  find_package(Qt6 REQUIRED CONFIG)
  set(found ${Qt6_DIR})
else()
  find_path(PostgreSQL_INCLUDE_DIR libpq-fe.h REQUIRED)
  set(found ${PostgreSQL_INCLUDE_DIR})
endif()
file(WRITE ${CMAKE_BINARY_DIR}/found ${found})
EOF

# name | CMake module | script | its version variable | the user's variable | a prefix's files | where a find lands in it
cases=(
  "qt|QtForWindows.cmake|qt-windows.sh|FAKE_QT_VERSION|VELTRA_QT_WINDOWS|lib/cmake/Qt6/Qt6Config.cmake|lib/cmake/Qt6"
  "libpq|LibpqForWindows.cmake|libpq-windows.sh|FAKE_PQ_VERSION|VELTRA_LIBPQ_WINDOWS|include/libpq-fe.h bin/libpq.dll|include"
)

# The prefix the script names for a version of the Debian package.
prefix_of() { env "$version_variable=$1" bash "$project/scripts/$script" --prefix; }
# A fake library at PREFIX.
make_library() {
  local prefix=$1 file
  for file in $files; do
    mkdir -p "$(dirname "$prefix/$file")"
    : >"$prefix/$file"
  done
  touch "$prefix/.complete"
}
configure() {
  local version=$1
  shift
  rm -f -- "$build/found"
  env "$version_variable=$version" cmake -S "$scratch/project" -B "$build" \
    --toolchain "$project/cmake/mingw-w64-x86_64-posix.cmake" \
    -DVELTRA_SOURCE_DIR="$project" -DMODULE="$module" "$@" >"$build.log" 2>&1
}
# finds VERSION PREFIX [ARG...]: a configure with VERSION of the package
# installed (and ARGs) takes the library at PREFIX.
finds() {
  local version=$1 prefix=$2
  shift 2
  configure "$version" "$@" && [[ $(cat "$build/found") == "$prefix/$found_in" ]]
}
# fails_naming VERSION TEXT...: a configure with VERSION installed fails,
# its message naming each TEXT.
fails_naming() {
  local version=$1 text
  shift
  ! configure "$version" || return 1
  for text; do grep -qF -- "$text" "$build.log" || return 1; done
}
differ() { [[ $1 != "$2" ]]; }

for case in "${cases[@]}"; do
  IFS='|' read -r name module script version_variable user_variable files found_in <<<"$case"
  build=$scratch/build-$name
  own=$scratch/own-$name
  old=$(prefix_of 1.0-1) new=$(prefix_of 1.1-1) unbuilt=$(prefix_of 1.2-1)
  expect "$name: each version of the package has a prefix of its own" differ "$old" "$new"
  make_library "$old"
  make_library "$new"
  make_library "$own"

  expect "$name: a first configure takes the library of the installed package" finds 1.0-1 "$old"
  expect "$name: after an upgrade of the package, a configure of the same build folder takes the new library" \
    finds 1.1-1 "$new"
  expect "$name: -D$user_variable takes the user's own" finds 1.1-1 "$own" "-D$user_variable=$own"
  expect "$name: the user's own stays at the next configure" finds 1.1-1 "$own"
  expect "$name: -D$user_variable= takes the package's again" finds 1.1-1 "$new" "-D$user_variable="
  expect "$name: a configure after an upgrade to a version not built yet stops, naming the script" \
    fails_naming 1.2-1 "$unbuilt" "scripts/$script"
done
finish
