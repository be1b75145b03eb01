#!/usr/bin/env bash
# The source package a library for Windows is built from
# (windows_cache_source in scripts/windows-cache.sh, used by
# scripts/qt-windows.sh and scripts/libpq-windows.sh): fetched from Debian's
# archive once and kept in the cache, taken from there on a rebuild without
# apt, and when neither has the version, one line on what to do.
#
# The package is a small one made here with dpkg-source; the archive is a
# fake apt-get and apt-cache that have it, lack it, cannot be reached, or
# break off its download, and write down every call.
# shellcheck source=tests/windows-build/testing.sh
source "$(dirname "$0")/testing.sh"
"$project/scripts/install-deps.sh" dpkg-dev

package=veltra-probe version=1.0-1
hint="install the veltra-probe-dev of the archive"

# ---- The source package: an .orig and a .debian tarball and the .dsc ----------
made=$scratch/made
mkdir -p "$made/$package-1.0/debian/source"
(
  cd "$made/$package-1.0"
  echo "the upstream source" >upstream.txt
  echo "3.0 (quilt)" >debian/source/format
  printf 'Source: %s\nMaintainer: Probe <probe@localhost>\n\nPackage: %s\nArchitecture: all\nDescription: probe\n probe\n' \
    "$package" "$package" >debian/control
  printf '%s (%s) unstable; urgency=low\n\n  * Probe.\n\n -- Probe <probe@localhost>  Mon, 01 Jan 2024 00:00:00 +0000\n' \
    "$package" "$version" >debian/changelog
  cd ..
  tar -czf "${package}_1.0.orig.tar.gz" --exclude=debian "$package-1.0"
  dpkg-source -b "$package-1.0" >/dev/null 2>&1
  rm -rf -- "$package-1.0"
)
[[ -f $made/${package}_$version.dsc ]] || {
  echo "$test_name: dpkg-source made no source package" >&2
  exit 1
}

# ---- The fake archive ---------------------------------------------------------
mkdir -p "$scratch/bin"
cat >"$scratch/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $*" >>"$FAKE_APT_CALLS"
case " $* " in
  *" update "*)
    [[ $FAKE_ARCHIVE != unreachable ]] || { echo "E: Failed to fetch http://deb.debian.org/debian/dists" >&2; exit 100; }
    ;;
  *" source "*)
    case $FAKE_ARCHIVE in
      has)
        cp -- "$FAKE_PACKAGE"/* .
        # Unpacked as apt does, unless asked for the files alone.
        [[ " $* " == *" --download-only "* ]] || dpkg-source -x ./*.dsc >/dev/null 2>&1
        ;;
      cut) cp -- "$FAKE_PACKAGE"/*.dsc . && { echo "E: Failed to fetch the .orig tarball" >&2; exit 100; } ;;
      *) echo "E: Can not find version" >&2; exit 100 ;;
    esac
    ;;
esac
EOF
cat >"$scratch/bin/apt-cache" <<'EOF'
#!/usr/bin/env bash
echo "apt-cache $*" >>"$FAKE_APT_CALLS"
case $FAKE_ARCHIVE in
  has | cut) printf 'Package: %s\nVersion: %s\n\n' veltra-probe 1.0-1 ;;
  lacks) printf 'Package: %s\nVersion: %s\n\n' veltra-probe 1.1-1 ;;
esac
EOF
chmod +x "$scratch/bin/apt-get" "$scratch/bin/apt-cache"
export PATH=$scratch/bin:$PATH FAKE_PACKAGE=$made FAKE_APT_CALLS=$scratch/apt-calls

# fetch ARCHIVE: the fetching part of a build, as qt-windows.sh runs it, in
# a fresh work folder, against the fake archive in the state ARCHIVE;
# its output in $scratch/out and $scratch/err, its status in $status.
fetch() {
  export FAKE_ARCHIVE=$1
  local work=$scratch/work
  rm -rf -- "$work" "$FAKE_APT_CALLS"
  status=0
  bash -c 'set -euo pipefail; source "$1/scripts/windows-cache.sh"; windows_cache_source "$2" "$3" "$4" "$5"' \
    qt-windows.sh "$project" "$work" "$package" "$version" "$hint" >"$scratch/out" 2>"$scratch/err" || status=$?
}
unpacked() {
  local src
  src=$(cat "$scratch/out")
  ((status == 0)) && [[ $(cat "$src/upstream.txt" 2>/dev/null) == "the upstream source" && -f $src/debian/control ]]
}
apt_not_asked() { [[ ! -s $FAKE_APT_CALLS ]]; }
# The one line of a failure: what to do, and the folder to put the source into.
says_in_one_line() {
  local err=$scratch/err
  ((status == 1)) && [[ $(wc -l <"$err") == 1 && ! -s $scratch/out ]] &&
    grep -qF -- "$kept" "$err" && grep -q "^qt-windows.sh: .*$1" "$err"
}
not_kept() { [[ ! -e $kept ]]; }
kept_whole() { cmp -s "$made/${package}_$version.dsc" "$kept/${package}_$version.dsc" &&
  cmp -s "$made/${package}_1.0.orig.tar.gz" "$kept/${package}_1.0.orig.tar.gz"; }
damage() { [[ ! -d $kept ]] || echo "not the tarball" >"$kept/${package}_1.0.orig.tar.gz"; }

cache=$scratch/cache
export VELTRA_QT_CACHE=$cache
kept=$cache/sources/${package}_$version

fetch has
expect "fetched from the archive and unpacked" unpacked
expect "the fetched source package is kept in the cache" kept_whole
fetch unreachable
expect "a rebuild unpacks the kept source package" unpacked
expect "a rebuild asks apt nothing" apt_not_asked

# the fake archive's state | what it is
failures_table=(
  "lacks|an archive without the version"
  "unreachable|an archive out of reach"
  "cut|a download broken off"
)
for row in "${failures_table[@]}"; do
  IFS='|' read -r archive what <<<"$row"
  rm -rf -- "$cache"
  fetch "$archive"
  expect "$what: one line on what to do" says_in_one_line "$hint, or put that version's source package"
  expect "$what: nothing kept" not_kept
done

rm -rf -- "$cache"
fetch has
damage
fetch has
expect "a damaged kept source package: one line on what to do" says_in_one_line "remove that folder to fetch it again"
finish
