#!/usr/bin/env bash
# The wizard and the batch window of qmkstudio on a real X server (run it
# under xvfb-run): a program folder of its own whose console program
# answers "-info" through the real one and "-batch" by logging its
# arguments; fresh settings. The first start offers the wizard: a new
# "ISMA Profile 0" job is made with it and exported; then the batch window
# encodes a job with an ffmpeg-made clip. Screenshots go to BUILD/test-out/gui.
# Usage: batch_x11.sh BUILD
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/x11_helpers.sh"
BUILD=$(cd "${1:?usage: $0 BUILD}" && pwd)
BIN=$BUILD/bin
OUT=$BUILD/test-out/gui
mkdir -p "$OUT"
# A file left by an earlier run would make the export dialog ask first.
rm -f "$OUT/wizard-job.xml"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config QT_QPA_PLATFORM=xcb QN_WIDGET_PROBE=$WORK/probe
mkdir -p "$HOME" "$QN_WIDGET_PROBE"
cd "$WORK"

fail() {
  import -window root "$OUT/batch-failure.png" 2>/dev/null
  echo "batch x11 check: $1 failed"
  exit 1
}

PROG=$WORK/prog
mkdir -p "$PROG"
cp "$BIN/qmkstudio" "$BIN/job3.xsd" "$PROG/" || fail "program copy"
cp -r "$BIN/defaults" "$PROG/defaults" || fail "defaults copy"
cp "$BIN/DynUi_en.qm" "$PROG/" 2>/dev/null
cp "$BIN"/lib*.so "$PROG/" 2>/dev/null
LOG=$WORK/batch-args.log
cat > "$PROG/qmkcli" <<EOF
#!/bin/sh
if [ "\$1" = "-batch" ]; then
  for a in "\$@"; do printf '%s\n' "\$a"; done > "$LOG.part"
  echo "[batch]progress=50"
  sleep 0.5
  echo "[batch]progress=100"
  mv "$LOG.part" "$LOG"
  exit 0
fi
exec "$BIN/qmkcli" "\$@"
EOF
chmod +x "$PROG/qmkcli"

ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=frequency=440:duration=2 \
  -t 2 -c:v mpeg4 -c:a pcm_s16le "$WORK/clip.avi" || fail "ffmpeg clip"
sed "0,/<fileName\/>/s||<fileName>$WORK/clip.avi</fileName>|" "$BIN/defaults/3gppr5.xml" > "$WORK/batchjob.xml"

"$PROG/qmkstudio" > "$WORK/run.log" 2>&1 &
PID=$!
WIN=$(visible_window_id "^Quenmark powered by Tessaro 11") || fail "main window"
WIZ=$(visible_window_id "^Corvex$") || fail "wizard shown at the first start"
sleep 3
import -window root "$OUT/wizard.png"

checked() { field "$1" 6; }

focus_at "$WIZ" 5 5
keys alt+n
keys I
keys alt+n
# A file input with a file output: the new job is runnable, not broadcast.
REPORT=$(probe)
[ "$(echo "$REPORT" | checked inputIsFileRadioButton)" = 1 ] || fail "wizard: file input"
[ "$(echo "$REPORT" | checked outputFileCheckBox)" = 1 ] || fail "wizard: file output ticked"
[ "$(echo "$REPORT" | checked outputBroadcastCheckBox)" = 0 ] || fail "wizard: broadcast left off"
keys alt+f
sleep 3
kill -0 $PID 2>/dev/null || fail "program alive after the wizard"

# Once the new job is shown, export it.
focus_at "$WIN" 180 200
keys ctrl+e
visible_window_id "Specify a job file name" > /dev/null || fail "export dialog"
sleep 0.5
type_text "$OUT/wizard-job.xml"
keys Return
sleep 2

focus_at "$WIN" 180 200
keys ctrl+b
BATCH=$(visible_window_id "^Quenmark powered by Tessaro 11") || fail "batch window"
sleep 2
import -window root "$OUT/batch-empty.png"

# Ctrl+I from the list, then Start: Shift+Tab from the list passes the
# disabled Stop and lands on Start.
BWIN=$(xdotool search --onlyvisible --name "^Quenmark powered by Tessaro 11" | head -1)
focus_at "$BWIN" 100 120
keys ctrl+i
visible_window_id "Choose a job file" > /dev/null || fail "batch job dialog"
sleep 0.5
type_text "$WORK/batchjob.xml"
keys Return
sleep 3
focus_at "$BWIN" 100 120
keys shift+Tab
keys space
for _ in $(seq 1 100); do [ -f "$LOG" ] && break; sleep 0.2; done
[ -f "$LOG" ] || fail "batch run log"
sleep 2
import -window root "$OUT/batch-done.png"

focus_at "$BWIN" 100 120
keys ctrl+q
for _ in $(seq 1 150); do kill -0 $PID 2>/dev/null || break; sleep 0.2; done
wait $PID
STATUS=$?
[ $STATUS -eq 0 ] || fail "exit status ($STATUS)"
grep -q '^Exiting' "$WORK/run.log" || fail "exit of the encoder window"

xmllint --noout --schema "$BIN/job3.xsd" "$OUT/wizard-job.xml" 2>/dev/null || fail "wizard job validation"
grep -q 'exportType="mp4"' "$OUT/wizard-job.xml" || fail "wizard job type"
[ "$(wc -l < "$LOG")" -eq 20 ] || fail "20 arguments ($(wc -l < "$LOG"))"
[ "$(sed -n 1p "$LOG")" = "-batch" ] || fail "first argument"
[ "$(sed -n 6p "$LOG")" = "$WORK/clip.avi" ] || fail "input argument"
[ "$(sed -n 7p "$LOG")" = "-o" ] && [ "$(sed -n 8p "$LOG")" = "$WORK/clip.3gp" ] || fail "output argument"
echo "batch x11 check: passed"
