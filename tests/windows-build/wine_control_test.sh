#!/usr/bin/env bash
# How the Wine scripts wait for a Wine server and close a window
# (scripts/wine-common.sh, used by scripts/windows-install-check.sh and
# scripts/windows-tests.sh):
#
#   - end_wine_server ends however the server behaves: a server that ends,
#     one that a program keeps running until it is killed, and one that not
#     even wineserver -k ends (then it fails), each a fake wineserver, the
#     whole under a generous bound that only a hang reaches;
#   - close_window and send_keys send their keys, modifier and all, to the
#     window named, not to the one that has the keyboard's focus: two xev
#     windows on a virtual X server, the focus on the other one;
#   - the install check waits for no Wine server and sends no key but
#     through them; the window's own run under Wine (wine-window.sh) sends
#     no Alt+F4 but through close_window.
# shellcheck source=tests/windows-build/testing.sh
source "$(dirname "$0")/testing.sh"
"$project/scripts/install-deps.sh" xvfb xdotool x11-utils

# ---- end_wine_server ---------------------------------------------------------------
mkdir -p "$scratch/bin"
cat >"$scratch/bin/wineserver" <<'EOF'
#!/usr/bin/env bash
# FAKE_SERVER: "ends" (gone at once), "held" (runs until killed), "stuck"
# (runs on even then). A wait on a running server never returns by itself.
echo "wineserver $*" >>"$FAKE_CALLS"
case $1 in
  -k) touch "$FAKE_CALLS.killed" ;;
  -w)
    [[ $FAKE_SERVER == ends || ($FAKE_SERVER == held && -e $FAKE_CALLS.killed) ]] && exit 0
    exec sleep 600
    ;;
esac
EOF
chmod +x "$scratch/bin/wineserver"
export FAKE_CALLS=$scratch/wineserver-calls

# ends_as SERVER STATUS KILLED: end_wine_server with a bound of 1 s against
# the fake SERVER returns STATUS (124: it hung), and did (yes) or did not
# (no) kill the server.
ends_as() {
  export FAKE_SERVER=$1
  rm -f -- "$FAKE_CALLS" "$FAKE_CALLS.killed"
  local status=0 killed=no
  # shellcheck disable=SC2016 # expanded by the inner shell
  PATH=$scratch/bin:$PATH WINEPREFIX=$scratch/prefix timeout 60 bash -c \
    'fail() { echo "$*" >&2; exit 1; }; source "$1/scripts/wine-common.sh"; end_wine_server 1' \
    wine_control_test "$project" 2>"$scratch/said" || status=$?
  grep -qx 'wineserver -k' "$FAKE_CALLS" 2>/dev/null && killed=yes
  [[ $status == "$2" && $killed == "$3" ]] || {
    echo "  against a server that $1: status $status, killed: $killed; said: $(cat "$scratch/said")" >&2
    return 1
  }
}
# the fake server | status | killed
servers=(
  "ends|0|no"
  "held|0|yes"
  "stuck|1|yes"
)
for row in "${servers[@]}"; do
  IFS='|' read -r server status killed <<<"$row"
  expect "end_wine_server against a server that $server: status $status, killed: $killed" \
    ends_as "$server" "$status" "$killed"
done

# ---- close_window -------------------------------------------------------------------
fail() {
  echo "$test_name: $*" >&2
  exit 1
}
source "$project/scripts/wine-common.sh"
xvfb_pid=""
start_virtual_display "$scratch/xvfb.log" 640x480x24
xev_pids=()
trap 'kill "${xev_pids[@]}" "$xvfb_pid" 2>/dev/null || true; rm -rf -- "$scratch"' EXIT
for name in target other; do
  stdbuf -oL xev -name "$name" -event keyboard >"$scratch/$name.keys" 2>/dev/null &
  xev_pids+=($!)
done
window_of() { timeout 10 xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true; }
for ((i = 0; i < 100; i++)); do
  target=$(window_of target) other=$(window_of other)
  [[ -z $target || -z $other ]] || break
  sleep 0.1
done
[[ -n $target && -n $other ]] || fail "the two xev windows did not appear"
timeout 10 xdotool windowfocus --sync "$other"

# got KEYS KEY: xev saw KEY pressed (its keysym's name, as xev prints it).
got() { grep -q "KeyPress event" "$1" && grep -qF ", $2)," "$1"; }
# reaches_the_window_named MODIFIER KEY COMMAND...: COMMAND, with the focus
# on the other window, brings MODIFIER and KEY to the target, and KEY not
# to the other window. Each case has a key of its own, so the windows' logs
# need no clearing between cases.
reaches_the_window_named() {
  local modifier=$1 key=$2 i
  shift 2
  [[ $(timeout 10 xdotool getwindowfocus) == "$other" ]] || return 1
  "$@" || return 1
  for ((i = 0; i < 100; i++)); do
    got "$scratch/target.keys" "$key" && break
    sleep 0.1
  done
  got "$scratch/target.keys" "$key" && got "$scratch/target.keys" "$modifier" && ! got "$scratch/other.keys" "$key"
}
# what | the modifier | the key | the call
sends=(
  "close_window: Alt+F4|Alt_L|F4|close_window"
  "send_keys shift+F5: Shift+F5|Shift_L|F5|send_keys shift+F5"
)
for row in "${sends[@]}"; do
  IFS='|' read -r what modifier key call <<<"$row"
  read -r -a call <<<"$call"
  # The window comes right after the helper's name.
  expect "$what reaches the window named, not the one with the focus" \
    reaches_the_window_named "$modifier" "$key" "${call[0]}" "$target" "${call[@]:1}"
done

# ---- The install check uses them ---------------------------------------------------
# Every wait for a Wine server and every key of the scripts that run the
# installed and the built programs.
no_unbounded_wait() { ! grep -nE '^[^#]*wineserver -w' "$@"; }
no_key_to_the_focus() { ! grep -nE '^[^#]*xdotool key( |$)' "$@"; }
# wine-window.sh types into the file dialog under the pointer, through its
# own xdo; only Alt+F4 must go to the window named.
no_alt_f4_to_the_focus() { ! grep -niE '^[^#]*(xdotool|xdo) key[^#]*alt\+F4' "$@"; }
scripts=("$project/scripts/windows-install-check.sh" "$project/scripts/windows-tests.sh")
expect "no wineserver -w without a bound in the install check or the Windows tests" no_unbounded_wait "${scripts[@]}"
expect "no key of the install check to whichever window has the focus" no_key_to_the_focus "${scripts[@]}"
expect "no Alt+F4 of the Wine scripts to whichever window has the focus" no_alt_f4_to_the_focus \
  "${scripts[@]}" "$project/scripts/wine-window.sh"
finish
