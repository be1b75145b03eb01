#!/usr/bin/env bash
# Builds the Debian package from the release build, installs it with apt,
# checks that the installed window programs start, that their desktop entries are
# valid and that man shows the manual pages of veltra-load, veltra-sim and
# veltra-records with every option their --help lists, and removes the package
# again. Called by scripts/test.sh after the release build; fails on any step.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
# dpkg-shlibdeps finds the package's library dependencies; desktop-file-validate
# checks the entry; man reads the manual pages. Only this step needs them.
./scripts/install-deps.sh dpkg-dev desktop-file-utils man-db

(cd build/release && cpack -G DEB >/dev/null)
deb=$(ls build/release/boot-loader-veltra_*.deb | head -n 1)
echo "Package: $deb"
dpkg-deb --field "$deb" Package Version Depends

removed=0
remove() {
  if ((removed == 0)); then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y -qq boot-loader-veltra >/dev/null || true
    removed=1
  fi
}
trap remove EXIT
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "./$deb" >/dev/null

for program in boot-loader-veltra veltra-station veltra-load veltra-sim veltra-records; do
  [[ -x /usr/bin/$program ]] || { echo "package-check: /usr/bin/$program is not installed" >&2; exit 1; }
done
[[ -f /usr/share/icons/hicolor/256x256/apps/boot-loader-veltra.png ]] ||
  { echo "package-check: the icon is not installed" >&2; exit 1; }
for entry in boot-loader-veltra veltra-station; do
  desktop-file-validate "/usr/share/applications/$entry.desktop"
done

# The manual pages: in the package, and shown by man with every option the
# installed program's --help lists. An image made small for containers may
# have dpkg leave out /usr/share/man (path-exclude in /etc/dpkg/dpkg.cfg.d);
# there man reads the page from the package itself.
pages=$(mktemp -d)
trap 'rm -rf "$pages"; remove' EXIT
dpkg-deb --extract "$deb" "$pages"
for program in veltra-load veltra-sim veltra-records; do
  page=usr/share/man/man1/$program.1.gz
  [[ -f $pages/$page ]] || { echo "package-check: the package has no $page" >&2; exit 1; }
  if [[ -f /$page ]]; then
    shown=$(LC_ALL=C MANWIDTH=100 man "$program")
  elif grep -qs '^path-exclude=/usr/share/man/' /etc/dpkg/dpkg.cfg.d/*; then
    echo "package-check: dpkg leaves out /usr/share/man here; reading the packaged $program(1) with man -l"
    shown=$(LC_ALL=C MANWIDTH=100 man -l "$pages/$page")
  else
    echo "package-check: /$page is not installed" >&2
    exit 1
  fi
  sections=(NAME SYNOPSIS DESCRIPTION OPTIONS)
  if [[ $program != veltra-sim ]]; then sections+=("EXIT STATUS"); fi
  for section in "${sections[@]}"; do
    grep -qx "$section" <<<"$shown" || { echo "package-check: $program(1) has no $section" >&2; exit 1; }
  done
  options=$("/usr/bin/$program" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p')
  [[ -n $options ]] || { echo "package-check: $program --help lists no options" >&2; exit 1; }
  for option in $options; do
    grep -qE -- "^ +$option( |\$)" <<<"$shown" || { echo "package-check: $program(1) does not show $option" >&2; exit 1; }
  done
done

# Each installed window starts and is still running a few seconds later.
for program in boot-loader-veltra veltra-station; do
  QT_QPA_PLATFORM=offscreen "/usr/bin/$program" &
  window=$!
  sleep 3
  if ! kill -0 "$window" 2>/dev/null; then
    wait "$window" || true
    echo "package-check: the installed $program did not keep running" >&2
    exit 1
  fi
  kill -TERM "$window"
  wait "$window" || true
done
remove
[[ ! -e /usr/bin/boot-loader-veltra ]] || { echo "package-check: the package was not removed" >&2; exit 1; }
echo "package-check: installed, started, entry valid, manual pages shown, removed"
