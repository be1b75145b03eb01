# shellcheck shell=bash
# What the Windows libraries built from Debian's sources share
# (scripts/qt-windows.sh, scripts/libpq-windows.sh): the cache folder they are
# kept in, one builder at a time, and the source package they are built from.
# Sourced, not run; the caller has `set -euo pipefail`.
#
# The cache lives outside the work tree, so that every clone on this machine
# shares it: $VELTRA_QT_CACHE, else $XDG_CACHE_HOME/veltra, else
# ~/.cache/veltra. Nothing is downloaded but from Debian's archive, through
# apt with a sources list and package lists of its own (the machine's apt
# setup is not touched); apt checks the archive's signature and the
# tarballs' checksums, and dpkg-source checks them against the .dsc again at
# each unpacking.

windows_cache_root=${VELTRA_QT_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/veltra}
# Source packages as fetched (.dsc, .orig and .debian tarballs), one folder
# each, PACKAGE_VERSION: Debian keeps a suite's current versions only (a
# point release or a security update takes the one before it away), so a
# rebuild of the version in use must not depend on the archive still having it.
windows_cache_sources=$windows_cache_root/sources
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
# PACKAGE at exactly VERSION, unpacked under WORK/source; prints the folder it
# unpacked to. The source package comes from its folder in the cache, without
# apt, when it is there; else it is fetched from Debian's archive into that
# folder first. When neither has it, one line says what to do (HINT, or put
# the source package into the cache's folder) and the script ends; apt's and
# dpkg-source's own words go to logs in WORK.
windows_cache_source() {
  local work=$1 package=$2 version=$3 hint=$4
  local plain=${version#*:} # file names carry no epoch
  local kept=$windows_cache_sources/${package}_$plain
  local dsc=$kept/${package}_$plain.dsc
  mkdir -p "$work/source"
  if [[ ! -f $dsc ]] && ! windows_cache_fetch "$work" "$package" "$version" "$kept" >"$work/apt.log" 2>&1; then
    echo "$windows_cache_me: no source of $package $version: not in $kept, and Debian's archive does not give it (apt's words: $work/apt.log); $hint, or put that version's source package (its .dsc and tarballs) into $kept" >&2
    exit 1
  fi
  local src=$work/source/$package-${plain%-*}
  if ! dpkg-source -x "$dsc" "$src" >"$work/unpack.log" 2>&1; then
    echo "$windows_cache_me: the source package in $kept does not unpack (dpkg-source's words: $work/unpack.log); remove that folder to fetch it again" >&2
    exit 1
  fi
  echo "$src"
}

# windows_cache_fetch WORK PACKAGE VERSION KEPT: the source package from
# Debian's archive into the folder KEPT, through apt's own setup in WORK/apt.
# It is downloaded beside KEPT and moved there whole, so that a fetch cut
# short never looks kept. Called with errexit off (in a condition): every
# step checks its own status.
windows_cache_fetch() {
  local work=$1 package=$2 version=$3 kept=$4
  mkdir -p "$work/apt/lists/partial" "$work/apt/archives/partial" || return 1
  # The suite the machine's own apt uses (bookworm here), with deb-src added.
  local suite keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  # shellcheck source=/dev/null
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  cat >"$work/apt/sources.list" <<SOURCES || return 1
deb-src [signed-by=$keyring] http://deb.debian.org/debian $suite main
deb-src [signed-by=$keyring] http://deb.debian.org/debian $suite-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $suite-security main
SOURCES
  local apt_options=(
    -o "Dir::Etc::sourcelist=$work/apt/sources.list"
    -o Dir::Etc::sourceparts=/dev/null
    -o "Dir::State::Lists=$work/apt/lists"
    -o "Dir::Cache::Archives=$work/apt/archives"
    -o APT::Sandbox::User=root
  )
  apt-get "${apt_options[@]}" update -qq || return 1
  # (grep reads it all: -q would stop apt-cache mid-write, failing the pipe.)
  if ! apt-cache "${apt_options[@]}" showsrc "$package" | grep -x "Version: $version" >/dev/null; then
    echo "$package $version is not in Debian's archive (any more)"
    return 1
  fi
  local part=$kept.part
  rm -rf -- "$part" && mkdir -p "$part" || return 1
  (cd "$part" && apt-get "${apt_options[@]}" source --download-only -qq "$package=$version") || return 1
  rm -rf -- "$kept" && mv -- "$part" "$kept"
}
