#!/usr/bin/env bash
# qmkstudio on a real X server (run it under xvfb-run): a fresh settings
# folder and working folder; import a default job, open an input file,
# save, try a file that is not a job, resize, exit; then check the saved
# job and that a second start opens at the stored size with the job as
# recent file 1. Screenshots go to BUILD/test-out/gui.
# Usage: qmkstudio_x11.sh BUILD
set -uo pipefail
BUILD=$(cd "${1:?usage: $0 BUILD}" && pwd)
BIN=$BUILD/bin
OUT=$BUILD/test-out/gui
mkdir -p "$OUT"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config QT_QPA_PLATFORM=xcb
mkdir -p "$HOME"
cd "$WORK"

fail() {
  import -window root "$OUT/main-failure.png" 2>/dev/null
  echo "qmkstudio x11 check: $1 failed"
  exit 1
}

window_id() {  # waits for a window whose name matches $1
  local id
  for _ in $(seq 1 150); do
    id=$(xdotool search --name "$1" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}

keys() { xdotool key --clearmodifiers "$@"; sleep 0.8; }
# Without a window manager the focus stays where a dialog left it: a click
# on a preview pane gives it back to the main window.
focus_main() { xdotool mousemove --window "$WIN" 180 200 click 1; sleep 0.5; }
type_text() { xdotool type --delay 20 "$1"; sleep 0.4; }

cp "$BIN/defaults/3gppr5.xml" "$WORK/job.xml"
ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=frequency=440:duration=2 \
  -t 2 -c:v mpeg4 -c:a pcm_s16le "$WORK/clip.avi" || fail "ffmpeg clip"
printf 'not a job\n' > "$WORK/notjob.xml"

"$BIN/qmkstudio" > "$WORK/run1.log" 2>&1 &
PID=$!
WIN=$(window_id "^Quenmark powered by Tessaro 11") || fail "main window"
# The first start offers the wizard; Escape keeps the default job.
# A loaded machine may map it late or miss the first key: press again until
# it is gone.
WIZ=$(window_id "^Corvex$") || fail "wizard"
for _ in $(seq 1 20); do
  sleep 1
  xdotool mousemove --window "$WIZ" 5 5 click 1
  sleep 0.5
  keys Escape
  xdotool search --onlyvisible --name "^Corvex$" > /dev/null 2>&1 || break
done
xdotool search --onlyvisible --name "^Corvex$" > /dev/null 2>&1 && fail "wizard escape"
focus_main
sleep 1
import -window root "$OUT/main-start.png"

keys ctrl+i
window_id "Choose a job file" > /dev/null || fail "job file dialog"
sleep 0.5
type_text "$WORK/job.xml"
keys Return
window_id "^Quenmark powered by Tessaro 11: job" > /dev/null || fail "caption with the job"
sleep 2

focus_main
keys ctrl+o
window_id "Choose an input file" > /dev/null || fail "input file dialog"
sleep 0.5
type_text "$WORK/clip.avi"
keys Return
sleep 2
focus_main
keys ctrl+s
sleep 1
import -window root "$OUT/main-edited.png"

keys ctrl+i
window_id "Choose a job file" > /dev/null || fail "second job file dialog"
sleep 0.5
type_text "$WORK/notjob.xml"
keys Return
sleep 2
import -window root "$OUT/main-invalid-job.png"
keys Escape
sleep 1

xdotool windowsize --sync "$WIN" 1000 700 2>/dev/null || xdotool windowsize "$WIN" 1000 700
sleep 1
focus_main
keys ctrl+q
for _ in $(seq 1 100); do kill -0 $PID 2>/dev/null || break; sleep 0.2; done
wait $PID
STATUS=$?
[ $STATUS -eq 0 ] || fail "exit status ($STATUS)"
[ "$(grep -v '^\s*$' "$WORK/run1.log" | grep -E '^(Stopping|Waiting|Terminating|Exiting)' | tail -1)" = "Exiting" ] || fail "last line Exiting"

xmllint --noout --schema "$BIN/job3.xsd" "$WORK/job.xml" 2>/dev/null || fail "job validation"
grep -q "<fileName>$WORK/clip.avi</fileName>" "$WORK/job.xml" || fail "input clip.avi in the job"
grep -q "<fileName>$WORK/clip.3gp</fileName>" "$WORK/job.xml" || fail "output clip.3gp in the job"

"$BIN/qmkstudio" > "$WORK/run2.log" 2>&1 &
PID=$!
WIN=$(window_id "^Quenmark powered by Tessaro 11") || fail "second start"
sleep 3
SIZE=$(xwininfo -id "$WIN" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
[ "$SIZE" = "1000x700" ] || fail "stored size ($SIZE)"
grep -q "$WORK/job.xml" "$XDG_CONFIG_HOME/Tessaro/QMK11.conf" || fail "recent file stored"
focus_main
keys ctrl+q
for _ in $(seq 1 100); do kill -0 $PID 2>/dev/null || break; sleep 0.2; done
wait $PID || fail "second exit status"
FIRST=$(sed -n 's/^recent=//p' "$XDG_CONFIG_HOME/Tessaro/QMK11.conf" | cut -d, -f1)
[ "$FIRST" = "$WORK/job.xml" ] || grep -A2 '^\[files\]' "$XDG_CONFIG_HOME/Tessaro/QMK11.conf" | grep -q "recent=$WORK/job.xml" \
  || fail "recent file 1 ($FIRST)"
echo "qmkstudio x11 check: passed"
