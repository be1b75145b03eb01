#!/usr/bin/env bash
# What a Windows test program under scripts/wine-peer.sh hands ctest: its
# output and its exit status, and an output pipe that closes when the
# program ends, even when the program started Wine's desktop process
# (explorer.exe, started by the first program of a server to make a window,
# with that program's standard error) and another program keeps that
# process alive. Without the file between them, ctest waited on the pipe
# until the test's timeout.
#
# Real Wine in a prefix of the check's own; the window test program that
# makes the first window comes from the windows preset (build/windows).
# shellcheck source=tests/windows-build/testing.sh
source "$(dirname "$0")/testing.sh"

program=$project/build/windows/bin/traffic_box_test.exe
fonts=$project/build/windows/tests/window/fonts

export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEQT_QPA_PLATFORM=offscreen WINEQT_QPA_FONTDIR=Z:$fonts
keeper=""
end_wine() {
  if [[ -n $keeper ]]; then kill "$keeper" 2>/dev/null || true; fi
  wineserver -k 2>/dev/null || true
  rm -rf -- "$scratch"
}
trap end_wine EXIT
[[ -f $program ]] || fail "no $program (the windows preset builds it)"
fail() {
  echo "$test_name: FAILED: $*" >&2
  exit 1
}
source "$project/scripts/wine-common.sh"
# A prefix as scripts/windows-tests.sh makes it: Wine's null graphics driver,
# the registry on the disk once the server has ended.
wineboot --init >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
end_wine_server 60

# The server as the Windows tests start it: kept running, its first program
# (which starts Wine's services and a desktop process of its own) ended.
wineserver -p >/dev/null 2>&1
wine cmd /c exit >/dev/null 2>&1

# desktop_process: this prefix runs a desktop process (explorer.exe).
desktop_process() {
  local process
  for process in /proc/[0-9]*; do
    grep -qzx "WINEPREFIX=$WINEPREFIX" "$process/environ" 2>/dev/null &&
      grep -qa 'explorer\.exe' "$process/cmdline" 2>/dev/null && return 0
  done
  return 1
}
# until_no_desktop_process: waits, at most 30 s, for the desktop process to
# end, as it does once no program uses the desktop.
until_no_desktop_process() {
  local i
  for ((i = 0; i < 300; i++)); do
    desktop_process || return 0
    sleep 0.1
  done
  return 1
}
until_no_desktop_process || fail "Wine's desktop process did not end once its program had"

# A program that uses the desktop but makes no window, so that the desktop
# process, once the test program has started it, outlives that program:
# cmd.exe reading its commands from a pipe of the check's, its output in a
# file. Once it has answered one, it is up and on the desktop.
mkfifo "$scratch/keeper-in"
wine cmd <"$scratch/keeper-in" >"$scratch/keeper-out" 2>&1 &
keeper=$!
exec {keep}>"$scratch/keeper-in"
echo "echo keeper-ready" >&"$keep"
for ((i = 0; i < 300; i++)); do
  grep -q keeper-ready "$scratch/keeper-out" && break
  sleep 0.1
done
grep -q keeper-ready "$scratch/keeper-out" || fail "cmd.exe under Wine did not answer within 30 s: $(cat "$scratch/keeper-out")"
# The test program must be the one to start the desktop process.
! desktop_process || fail "cmd.exe started Wine's desktop process: the check would prove nothing"

# through_a_pipe STATUS TEXT ARG...: the test program with ARGs under
# wine-peer.sh, read through a pipe as ctest reads it, ends within the bound
# with STATUS, and its output holds TEXT.
through_a_pipe() {
  local status=$1 text=$2 got=0
  shift 2
  timeout 120 bash -c 'bash "$1/scripts/wine-peer.sh" -- "${@:2}" 2>&1 | cat >"$0"; exit "${PIPESTATUS[0]}"' \
    "$scratch/said" "$project" "$program" -o -,tap "$@" || got=$?
  if [[ $got != "$status" ]] || ! grep -qF -- "$text" "$scratch/said"; then
    echo "  ended with $got (124: the pipe stayed open), said: $(tail -n 5 "$scratch/said")" >&2
    return 1
  fi
}
# what | status | what it says | the test functions
cases=(
  "a test program that passes, the first with a window|0|# fail 0|"
  "a test program that fails, the desktop process still running|1|Unknown test function|noSuchFunction"
)
for row in "${cases[@]}"; do
  IFS='|' read -r what status text functions <<<"$row"
  read -r -a functions <<<"$functions"
  expect "$what: its output and status, the pipe closed at its end" \
    through_a_pipe "$status" "$text" "${functions[@]}"
done
finish
