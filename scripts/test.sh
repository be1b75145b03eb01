#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test twice: a plain debug
# build, and a build under AddressSanitizer and UndefinedBehaviorSanitizer,
# the database tests against a PostgreSQL server started for them.
# Then a release build of every target and its Debian package installed and
# tried (scripts/package-check.sh), a minute of the reply fuzzer, and last the
# Windows build's tests under Wine (scripts/windows-tests.sh). Between the two,
# the port and veltra-load on the kernel's own serial drivers in a virtual
# machine (scripts/vm-tests.sh).
#
# Qt and libpq for Windows, built once from source and then cached, are
# built from the start in the background at the lowest priority, side by
# side: they take the CPU the Linux steps leave while their tests wait on
# their devices and the virtual machine, instead of half an hour of their
# own at the end. Each step prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# What the later steps install, all at once now: no two apt runs at a time
# once the background build has started.
./scripts/install-deps.sh dpkg-dev desktop-file-utils man-db \
  qemu-system-x86 busybox-static python3 kmod \
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix qt6-base-dev-tools binutils-mingw-w64-x86-64 wixl \
  wine wine64 fonts-wine xvfb xauth xdotool x11-utils imagemagick
jobs=$(nproc)

step_start=$SECONDS
step_name=""
step_took() {
  if [[ -n $step_name ]]; then echo "--- test.sh: $step_name took $((SECONDS - step_start)) s"; fi
}
step() {
  step_took
  step_name=$1
  step_start=$SECONDS
  echo "=== $1 ==="
}

# What the script leaves behind is removed however it ends: the fuzzer's
# working copy, the database tests' own PostgreSQL server and the background
# build.
corpus=""
pg_cluster=""
windows_builds=()
cleanup() {
  if [[ -n $corpus ]]; then rm -rf "$corpus"; fi
  if [[ -n $pg_cluster ]]; then "$pg_cluster" stop || true; fi
  local build
  for build in "${windows_builds[@]}"; do kill -- "-$build" 2>/dev/null || true; done
}
trap cleanup EXIT

# Qt and libpq side by side, not one after the other: libpq's configure runs
# on one core, and alone at the end it left the other one idle. Each in a
# process group of its own, so that cleanup stops the whole build.
mkdir -p build
set -m
for library in qt libpq; do
  nice -n 19 "./scripts/$library-windows.sh" >"build/$library-windows.log" 2>&1 &
  windows_builds+=($!)
done
set +m

# The database tests run against a throwaway server of their own
# (scripts/pg-cluster.sh), named in the environment; with
# VELTRA_TEST_PG_REQUIRED=1 from its env file they fail rather than skip.
pg_env=$(./scripts/pg-cluster.sh start)
# shellcheck source=/dev/null
source "$pg_env"
pg_cluster=$VELTRA_TEST_PG_CTL

for preset in debug sanitize; do
  step "$preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$jobs"
done
"$pg_cluster" stop
pg_cluster=""
unset VELTRA_TEST_PG VELTRA_TEST_PG_ADMIN VELTRA_TEST_PG_CTL VELTRA_TEST_PG_REQUIRED

# The release build of every target, with warnings as errors: the optimiser
# warns about things the debug build never sees. Its tests are those above.
step release
cmake --preset release >/dev/null
cmake --build --preset release
step package
./scripts/package-check.sh

step fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
fuzzer=./build/fuzz/fuzz/reply_fuzzer
findings=build/fuzz/findings/
mkdir -p "$findings"
# Every seed input once on its own first: the start of the fork mode below
# drops a seed that crashes instead of failing on it.
"$fuzzer" -timeout=10 -artifact_prefix="$findings" fuzz/corpus/*
# The fuzzer works on a copy of the seed inputs, so what it adds stays out of
# the tree. A run mostly sleeps in the exchange's pauses, so eight processes
# share the minute, even on two cores. A crash, a sanitizer report, a broken
# oracle or an input slower than the timeout fails the script; the input is
# kept in the findings folder.
corpus=$(mktemp -d)
cp fuzz/corpus/* "$corpus"/
"$fuzzer" -fork=8 -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
  -max_total_time=60 -timeout=10 -max_len=1024 -artifact_prefix="$findings" "$corpus"

step vm
./scripts/vm-tests.sh

step "windows: waiting for the background build"
for library in qt libpq; do
  if ! wait "${windows_builds[0]}"; then
    windows_builds=("${windows_builds[@]:1}")
    tail -n 40 "build/$library-windows.log" >&2
    echo "test.sh: ${library/qt/Qt} for Windows did not build (all of it in build/$library-windows.log)" >&2
    exit 1
  fi
  windows_builds=("${windows_builds[@]:1}")
done
step windows
./scripts/windows-tests.sh
step_took
echo "--- test.sh: all of it took $SECONDS s"
