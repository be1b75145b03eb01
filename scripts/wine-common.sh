# shellcheck shell=bash
# What the scripts that run Windows programs under Wine share; sourced.
#
#   start_virtual_display LOG SIZE    e.g. start_virtual_display "$work/xvfb.log" 1280x1024x24
#
# starts a virtual X server on a free display (Xvfb picks it and writes its
# number to a pipe once it is ready), exports DISPLAY, and leaves the
# server's process id in xvfb_pid for the caller to end. Calls the caller's
# `fail` when the server does not come up within 30 s.
start_virtual_display() {
  local log=$1 size=$2 display=""
  exec {display_fd}< <(exec Xvfb -displayfd 1 -screen 0 "$size" -nolisten tcp 2>"$log")
  # shellcheck disable=SC2034 # the caller's to end
  xvfb_pid=$!
  IFS= read -r -t 30 -u "$display_fd" display || true
  [[ $display =~ ^[0-9]+$ ]] || fail "Xvfb did not start: $(tail -n 3 "$log")"
  export DISPLAY=:$display
}

#   add_wine_fonts PREFIX
#
# Windows' dialog font, "MS Shell Dlg", is Tahoma. Debian's Wine ships its
# own (fonts-wine) but keeps it out of a new prefix, and Qt then draws the
# window in the first font it finds, a serif: Wine's fonts go into the
# prefix's font folder, never over a font already there.
add_wine_fonts() {
  local fonts=$1/drive_c/windows/Fonts
  [[ -d $fonts ]] || fail "the Wine prefix $1 has no font folder"
  cp -n /usr/share/wine/fonts/*.ttf "$fonts/" || fail "Wine's fonts (fonts-wine) could not be copied into $fonts"
}

#   end_wine_server SECONDS
#
# waits for the prefix's Wine server to end (wineserver -w), as before a
# change of the registry that Wine reads only at a server's start. A program
# that never ends keeps the server, and a wait without end would hang the
# test command: after SECONDS the server is killed (wineserver -k) and
# waited for once more, as long. Calls the caller's `fail` when even that
# does not end it.
end_wine_server() {
  local seconds=$1
  timeout "$seconds" wineserver -w && return 0
  echo "the Wine server of $WINEPREFIX did not end within $seconds s: killed" >&2
  wineserver -k 2>/dev/null || true
  timeout "$seconds" wineserver -w || fail "the Wine server of $WINEPREFIX did not end within $seconds s even when killed"
}

#   send_keys ID KEY...
#
# KEYs (xdotool's names: F5, shift+F5, Return) sent to the X window ID
# itself: the keyboard's focus may be elsewhere by then (a box of the
# program, the pointer over another window when no window manager runs).
# Wine takes the keys of a window that has no focus. (xdotool's remark on a
# focus at the pointer's root, as Xvfb without a window manager has it, is
# left unsaid.)
send_keys() {
  local window=$1
  shift
  timeout 10 xdotool key --window "$window" "$@" 2>/dev/null
}

#   close_window ID
#
# Alt+F4, as an operator closes a window, sent to the window ID (send_keys).
# A window that Wine does not leave to a window manager (Managed=N) is gone
# as soon as Alt+F4 is down, and xdotool then fails to send the keys'
# release to it: a window that is gone by then counts as closed.
close_window() { send_keys "$1" alt+F4 || ! timeout 10 xdotool getwindowname "$1" >/dev/null 2>&1; }
