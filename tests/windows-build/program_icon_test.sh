#!/usr/bin/env bash
# The Windows programs never go without their icon
# (cmake/WindowsProgramIcon.cmake): a configure of the windows preset whose
# icon cannot be had stops, saying why; none goes on to build a program
# without it. (That the built program carries the drawn icon,
# scripts/windows-package.sh checks on what is shipped.)
#
# Needs what the windows preset needs: Qt and libpq for Windows built.
# shellcheck source=tests/windows-build/testing.sh
source "$(dirname "$0")/testing.sh"
cd "$project"

# stops_saying TEXT ARG...: a configure of the windows preset, in a folder of
# its own, with ARGs, fails and says TEXT.
stops_saying() {
  local text=$1 build=$scratch/build
  shift
  rm -rf -- "$build"
  ! cmake --preset windows -B "$build" "$@" >"$build.log" 2>&1 || return 1
  grep -qF -- "$text" <(tr -s ' \n' ' ' <"$build.log") || {
    echo "  the configure said: $(grep -A3 'CMake Error' "$build.log" | head -n 8)" >&2
    return 1
  }
}

mkdir -p "$scratch/a-folder.ico"
# what is wrong | what the configure must say | its arguments
cases=(
  "an icon of one's own that is not there|No icon at '$scratch/missing.ico'|-DVELTRA_WINDOWS_ICON=$scratch/missing.ico"
  "an icon of one's own that is a folder|No icon at '$scratch/a-folder.ico'|-DVELTRA_WINDOWS_ICON=$scratch/a-folder.ico"
)
for case in "${cases[@]}"; do
  IFS='|' read -r what says argument <<<"$case"
  expect "the windows preset with $what stops at configure" stops_saying "$says" "$argument"
done
finish
