#!/bin/sh
# The launcher's failure message as a user sees it: a real window under Xvfb.
#
#   message_window_test.sh LAUNCHER_EXE WINE_PREFIX ARTIFACT_DIR
#
# A directory holding only Quillarden.exe and a junk version.dll fails
# verification. Started there, the launcher must show one window titled
# "Quillarden" and wait (USER32, which draws it, comes from the system
# directory with all it imports, never the planted file); a key press
# sent to that window (Xvfb has no window manager to give it focus) dismisses
# it, and the launcher exits with 72. With --verify-only it must exit with 72
# without any window. The screenshot is kept in ARTIFACT_DIR.
#
# The prefix is this test's own: the shared one's desktop runs without a
# display, and every Wine program draws through its prefix's desktop.
# Exit status 77 means skipped (a tool is missing).
set -u
launcher=$1
prefix=$2
artifacts=$3

for tool in Xvfb xdotool import wine wineserver; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d)
xvfb_pid=
launcher_pid=
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

# A prefix of its own, made without a display so that Wine's first start
# asks nothing (no Mono or Gecko installer).
if [ ! -f "$prefix/system.reg" ]; then
  echo "making the Wine prefix $prefix"
  env -u DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    wineboot -i </dev/null >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; fail "wineboot"; }
  WINEPREFIX=$prefix wineserver -w
fi

# Xvfb picks a free display and writes its number to the file.
Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all

mkdir -p "$work/installation" "$artifacts"
cp "$launcher" "$work/installation/Quillarden.exe"
printf 'MZ not a library' >"$work/installation/version.dll"

# start_launcher ARGS...: runs it in the background; its exit code goes to $work/rc.
start_launcher() {
  rm -f "$work/rc"
  (
    wine "$work/installation/Quillarden.exe" "$@" </dev/null >>"$work/wine.log" 2>&1
    echo $? >"$work/rc"
  ) &
  launcher_pid=$!
}
message_window() {
  xdotool search --name '^Quillarden$' 2>/dev/null | head -n 1
}
ended() {
  [ -s "$work/rc" ]
}

# Without the switch: the window appears and the launcher waits for it. The
# limits only keep a broken launcher from hanging the run.
start_launcher
window=
for _ in $(seq 1 600); do
  window=$(message_window)
  [ -n "$window" ] && break
  ended && fail "the launcher exited ($(cat "$work/rc")) without showing the message"
  sleep 0.2
done
[ -n "$window" ] || fail "no window titled Quillarden appeared"
sleep 1
import -window root "$artifacts/message_window.png" || fail "screenshot"
echo "screenshot: $artifacts/message_window.png"
ended && fail "the launcher exited while its message was still shown"
xdotool key --window "$window" Return
for _ in $(seq 1 600); do
  ended && break
  sleep 0.2
done
ended || fail "the launcher did not exit after the message was dismissed"
window=$(message_window)
[ -z "$window" ] || fail "a second message was shown"
code=$(cat "$work/rc")
[ "$code" = 72 ] || fail "exit code $code after the message, expected 72"
echo "message shown once, dismissed, exit code 72"

# With the switch: no window, exit code 72.
start_launcher --verify-only
for _ in $(seq 1 600); do
  ended && break
  [ -n "$(message_window)" ] && fail "a window appeared with --verify-only"
  sleep 0.2
done
ended || fail "the launcher did not exit with --verify-only"
code=$(cat "$work/rc")
[ "$code" = 72 ] || fail "exit code $code with --verify-only, expected 72"
launcher_pid=
echo "--verify-only: no window, exit code 72"
