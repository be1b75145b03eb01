#!/usr/bin/env bash
# libpq for Windows (MinGW-w64, 64-bit): PostgreSQL's client library alone,
# built from Debian's own source package of the libpq the Linux build uses
# (postgresql-15), once, into a cache folder beside Qt's
# (scripts/windows-cache.sh) named by its version and a digest of everything
# that shapes the build (the options below, the compiler, this recipe). A
# later run finds it there and only prints its path. The source package is
# kept in the cache too, as Qt's is (scripts/windows-cache.sh).
#
#   libpq-windows.sh            builds when needed; prints the prefix last
#   libpq-windows.sh --prefix   prints the prefix it would use, builds nothing
#
# The prefix holds bin/libpq.dll, its import library lib/libpq.a and the
# headers a client includes; cmake/LibpqForWindows.cmake finds it there.
#
# No TLS: Debian has no OpenSSL for MinGW, and building one from source would
# cost more than libpq itself and ship two more DLLs. The password never
# crosses the network in clear all the same (the server asks for SCRAM); the
# records do, on the plant's own network. A conninfo that demands TLS
# (sslmode=require and above) is refused by this build with libpq's own words.
# No Kerberos, LDAP, zlib, ICU or readline either: nothing of them is used by
# a client that only connects and runs statements.
set -euo pipefail
cd "$(dirname "$0")/.."
project=$PWD
source scripts/windows-cache.sh

log() { echo "--- libpq-windows: $*" >&2; }

# The libpq the Linux build compiles against: its version is the source to
# fetch, so that both sides speak through the same client. Without libpq-dev
# installed, the version apt would install.
version=$(dpkg-query -W -f='${Version}' libpq-dev 2>/dev/null || true)
if [[ -z $version ]]; then
  version=$(apt-cache policy libpq-dev 2>/dev/null | sed -n 's/^ *Candidate: //p')
fi
if [[ -z $version || $version == "(none)" ]]; then
  echo "libpq-windows.sh: apt knows no libpq-dev (apt-get update, or scripts/install-deps.sh)" >&2
  exit 1
fi
upstream=${version%%-*}
upstream=${upstream#*:}
major=${upstream%%.*}
package=postgresql-$major

compiler=x86_64-w64-mingw32-gcc-posix
options=(
  --host=x86_64-w64-mingw32
  --without-readline --without-zlib --without-icu
  --without-openssl --without-gssapi --without-ldap --disable-nls
)
# Raised when a change of this script changes the libpq it builds.
recipe=1
compiler_version=$($compiler --version 2>/dev/null | head -n1 || echo none)
digest=$(printf '%s\n' "$version" "$compiler_version" "$recipe" "${options[@]}" | sha256sum | cut -c1-12)

prefix=$windows_cache_root/libpq-windows-$upstream-$digest
if [[ ${1:-} == --prefix ]]; then
  echo "$prefix"
  exit 0
fi
if windows_cache_found "$prefix"; then
  log "libpq $upstream for Windows found in $prefix"
  echo "$prefix"
  exit 0
fi
windows_cache_lock libpq-windows
if windows_cache_found "$prefix"; then
  echo "$prefix"
  exit 0
fi

./scripts/install-deps.sh gcc-mingw-w64-x86-64-posix dpkg-dev
if [[ $compiler_version == none ]]; then
  # The compiler came just now: the digest must name the one that builds.
  exec "$project/scripts/libpq-windows.sh" "$@"
fi

work=$prefix.work
rm -rf -- "$work"
log "unpacking the $package $version source (kept in the cache, else fetched from Debian's archive)"
src=$(windows_cache_source "$work" "$package" "$version" \
  "upgrade libpq-dev (apt-get update && apt-get install libpq-dev) and run this again")

# ---- Configure, build, install ------------------------------------------------
# Out of the source tree; only libpq and the pieces of src/port and src/common
# that it links are built.
start=$SECONDS
mkdir -p "$work/build"
log "configuring libpq $upstream for Windows"
(cd "$work/build" && "$src/configure" "${options[@]}" CC="$compiler" --prefix="$prefix") \
  >"$work/configure.log" 2>&1 || {
  tail -n 40 "$work/configure.log" >&2
  exit 1
}
log "building libpq $upstream for Windows"
make -C "$work/build/src/interfaces/libpq" -j "$(nproc)" >"$work/build.log" 2>&1 || {
  tail -n 40 "$work/build.log" >&2
  exit 1
}
log "configured and built in $((SECONDS - start)) s"

rm -rf -- "$prefix"
install -d "$prefix/bin" "$prefix/lib" "$prefix/include"
install -m 755 "$work/build/src/interfaces/libpq/libpq.dll" "$prefix/bin/"
install -m 644 "$work/build/src/interfaces/libpq/libpq.a" "$prefix/lib/"
# libpq-fe.h and what it includes; pg_config.h only tells CMake the version.
install -m 644 "$src/src/interfaces/libpq/libpq-fe.h" "$src/src/interfaces/libpq/libpq-events.h" \
  "$src/src/include/postgres_ext.h" "$work/build/src/include/pg_config_ext.h" \
  "$work/build/src/include/pg_config.h" "$prefix/include/"
printf '%s\n' "$version" >"$prefix/.complete"
rm -rf -- "$work"
log "libpq $upstream for Windows installed in $prefix"
echo "$prefix"
