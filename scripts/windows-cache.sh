# shellcheck shell=bash
# What the Windows libraries built from Debian's sources share
# (scripts/qt-windows.sh, scripts/libpq-windows.sh): the cache folder they are
# kept in, one builder at a time, and the source fetched from Debian's archive.
# Sourced, not run; the caller has `set -euo pipefail`.
#
# The cache lives outside the work tree, so that every clone on this machine
# shares it: $VELTRA_QT_CACHE, else $XDG_CACHE_HOME/veltra, else
# ~/.cache/veltra. Nothing is downloaded but from Debian's archive, through
# apt with a sources list and package lists of its own (the machine's apt
# setup is not touched); apt checks the archive's signature and the
# tarball's checksum.

windows_cache_root=${VELTRA_QT_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/veltra}
windows_cache_me=$(basename "$0")

# windows_cache_found PREFIX: true when PREFIX holds a finished build.
windows_cache_found() { [[ -f $1/.complete ]]; }

# windows_cache_lock NAME: waits while another run builds NAME, then holds
# its lock until this script ends. A build found finished after the wait is
# the other run's, to be taken as it is.
windows_cache_lock() {
  mkdir -p "$windows_cache_root"
  exec 9>"$windows_cache_root/$1.lock"
  flock 9
}

# windows_cache_source WORK PACKAGE VERSION HINT: Debian's source package
# PACKAGE at exactly VERSION, unpacked under WORK/source (apt's own setup in
# WORK/apt); prints the folder it unpacked to. When the archive no longer
# holds VERSION, says so with HINT (what to do about it) and ends the script.
windows_cache_source() {
  local work=$1 package=$2 version=$3 hint=$4
  mkdir -p "$work/apt/lists/partial" "$work/apt/archives/partial" "$work/source"
  # The suite the machine's own apt uses (bookworm here), with deb-src added.
  local suite keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  cat >"$work/apt/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian $suite main
deb-src [signed-by=$keyring] http://deb.debian.org/debian $suite-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $suite-security main
EOF
  local apt_options=(
    -o "Dir::Etc::sourcelist=$work/apt/sources.list"
    -o Dir::Etc::sourceparts=/dev/null
    -o "Dir::State::Lists=$work/apt/lists"
    -o "Dir::Cache::Archives=$work/apt/archives"
    -o APT::Sandbox::User=root
  )
  apt-get "${apt_options[@]}" update -qq >&2
  # Debian keeps a suite's current versions only: a point release or a
  # security update takes the one before it away.
  # (grep reads it all: -q would stop apt-cache mid-write, failing the pipe.)
  if ! apt-cache "${apt_options[@]}" showsrc "$package" | grep -x "Version: $version" >/dev/null; then
    echo "$windows_cache_me: $package $version is no longer in Debian's archive: $hint" >&2
    exit 1
  fi
  (cd "$work/source" && apt-get "${apt_options[@]}" source -qq "$package=$version" >/dev/null)
  local src
  src=$(find "$work/source" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n1)
  if [[ -z $src ]]; then
    echo "$windows_cache_me: the $package source did not unpack" >&2
    exit 1
  fi
  echo "$src"
}
