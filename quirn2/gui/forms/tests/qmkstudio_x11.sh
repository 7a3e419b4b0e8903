#!/usr/bin/env bash
# qmkstudio on a real X server (run it under xvfb-run): a fresh settings
# folder and working folder; import a default job, open an input file,
# save, try a file that is not a job, resize, exit; then check the saved
# job and that a second start opens at the stored size with the job as
# recent file 1. Then a first run as a new user makes it, in fresh
# settings: the wizard's defaults, an input file, Encode, the previews
# following the running job, the finish message naming the output, and
# every field of every tab inside the window at the size it opens with,
# on the streams tab with every codec page and each of its inner tabs.
# Screenshots go to BUILD/test-out/gui. With "tabs" as second argument
# only the new user's first run up to the fields of the tabs is checked
# (for a second screen size), its screenshots under the screen's size.
# Usage: qmkstudio_x11.sh BUILD [tabs]
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/x11_helpers.sh"
BUILD=$(cd "${1:?usage: $0 BUILD [tabs]}" && pwd)
ONLY_TABS=$([ "${2:-}" = tabs ] && echo 1 || echo 0)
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

SCREEN=$(xdpyinfo 2>/dev/null | awk '/dimensions:/{print $2; exit}')
if [ "$ONLY_TABS" = 1 ]; then
  OUT=$OUT/$SCREEN
  mkdir -p "$OUT"
fi

cp "$BIN/defaults/3gppr5.xml" "$WORK/job.xml"
ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=frequency=440:duration=2 \
  -t 2 -c:v mpeg4 -c:a pcm_s16le "$WORK/clip.avi" || fail "ffmpeg clip"
printf 'not a job\n' > "$WORK/notjob.xml"

if [ "$ONLY_TABS" = 0 ]; then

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
fi
# ---- The first run of a new user ----
export HOME=$WORK/home2 XDG_CONFIG_HOME=$WORK/config2 QN_WIDGET_PROBE=$WORK/probe
mkdir -p "$HOME" "$QN_WIDGET_PROBE"
# Hard cuts every 2 s between six moving sources, their colours turning
# all the while: two pictures of a pane a few seconds apart during the
# encode cannot match, whatever the speed of the machine.
ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=25:duration=2 \
  -f lavfi -i "mandelbrot=size=640x480:rate=25,trim=duration=2" \
  -f lavfi -i "life=size=640x480:rate=25:mold=10:life_color=#00ff00:death_color=#aa00aa,trim=duration=2" \
  -f lavfi -i "cellauto=size=640x480:rate=25,trim=duration=2" -f lavfi -i smptehdbars=size=640x480:rate=25:duration=2 \
  -f lavfi -i testsrc=size=640x480:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=240 \
  -filter_complex "[0:v][1:v][2:v][3:v][4:v][5:v]concat=n=6:v=1:a=0,format=yuv420p,loop=loop=20:size=300,setpts=N/25/TB,trim=duration=240,hue=H=2*PI*t/7[v]" \
  -map "[v]" -map 6:a -c:v mpeg4 -q:v 20 -c:a pcm_s16le -ar 16000 -t 240 "$WORK/cuts.avi" || fail "ffmpeg clip with cuts"

"$BIN/qmkstudio" > "$WORK/run3.log" 2>&1 &
PID=$!
WIN=$(window_id "^Quenmark powered by Tessaro 11") || fail "first-run main window"
WIZ=$(window_id "^Corvex$") || fail "first-run wizard"
for _ in $(seq 1 20); do
  probe | grep -q $'^window\tQN_Wizard' && break
  sleep 0.5
done
xdotool mousemove --window "$WIZ" 5 5 click 1
sleep 0.5
keys alt+n
keys alt+n
REPORT=$(probe)
import -window root "$OUT/first-run-wizard.png"
[ "$(echo "$REPORT" | field outputFileCheckBox 6)" = 1 ] || fail "wizard: file output ticked"
[ "$(echo "$REPORT" | field outputBroadcastCheckBox 6)" = 0 ] || fail "wizard: broadcast left off"
keys alt+f
for _ in $(seq 1 20); do
  probe | grep -q $'^window\tQN_Wizard' || break
  sleep 0.5
done
sleep 2
focus_main
keys ctrl+o
window_id "Choose an input file" > /dev/null || fail "first-run input file dialog"
sleep 0.5
type_text "$WORK/cuts.avi"
keys Return
for _ in $(seq 1 50); do
  [ "$(probe | field encodePushButton 5)" = 1 ] && break
  sleep 0.2
done
REPORT=$(probe "tab 0 configurationTabWidget")
[ "$(echo "$REPORT" | field encodePushButton 5)" = 1 ] || fail "Encode enabled after opening an input"
[ "$(echo "$REPORT" | field inputFilenameLineEdit 10)" = "$WORK/cuts.avi" ] || fail "input name in its field"
[ "$(echo "$REPORT" | field outputFilenameLineEdit 10)" = "$WORK/cuts.3gp" ] || fail "output name in its field"

# Every field of every tab lies inside the window at the size it opened
# with, and that size fits the screen: the fields, not the labels, frames
# and the toolkit's inner widgets; nothing is reached by scrolling. The
# streams tab is checked with every codec page of both panels, each inner
# tab of a long page, with its optional groups open (check_codec_pages).
SIZE=$(echo "$REPORT" | awk -F'\t' '$1=="window" && $2=="QN_MainWindow" {print $3}')
echo "first-run window size: $SIZE on a $SCREEN screen"
[ "${SIZE%x*}" -le "${SCREEN%x*}" ] && [ "${SIZE#*x}" -le "${SCREEN#*x}" ] || fail "window fits the screen ($SIZE)"
TABS=$(echo "$REPORT" | grep -c $'\tconfigurationTabWidget:' || true)
[ "$TABS" -gt 0 ] || fail "tab fields in the report"
# The fields of tab $3 in report $2, counted under the name $1; any field
# not fully inside the window (or squeezed), or an inner tab bar that has
# to scroll its titles, fails the check.
check_fields() {
  local fields bad
  fields=$(echo "$2" | awk -F'\t' -v t="configurationTabWidget:$3" \
    '$1=="widget" && $9==t && $4!="QLabel" && $4!="QGroupBox" && $3!~/^qt_/')
  [ -n "$fields" ] || fail "fields of $1 in the report (none came)"
  bad=$(echo "$fields" | awk -F'\t' '$7!="inside" || $3 ~ /^Scroll(Left|Right)Button$/ {print ($3 == "" ? $4 : $3) " " $7 " " $8 " " $10}')
  echo "$SCREEN $1: $(echo "$fields" | grep -c $'\tinside\t') fields inside, $(echo "$bad" | grep -c .) outside"
  [ -z "$bad" ] || { echo "$bad"; fail "fields of $1 inside the window"; }
}
for tab in 0 1 2 3; do
  REPORT=$(probe "tab $tab configurationTabWidget")
  import -window "$WIN" "$OUT/first-run-tab$tab.png"
  check_fields "tab $tab" "$REPORT" "$tab"
done
# The default job's video codec has a page of its own.
[ "$(probe "tab 1 configurationTabWidget" | awk -F'\t' '$1=="widget" && $3=="Selection" && $7=="inside" {n++} END {print n+0}')" -ge 2 ] \
  || fail "both codec choices on the streams tab"
# Every codec page of both panels of the streams tab: a codec the export
# type offers is chosen in its panel, the others' pages are raised; each
# inner tab of a page is checked with the frames of its optional groups
# shown. The job's codecs are chosen again at the end.
check_codec_pages() {
  local report panel first count codec inner i j
  report=$(probe "tab 1 configurationTabWidget")
  for panel in audioEncoderGroupBox videoEncoderGroupBox; do
    first=$(echo "$report" | awk -F'\t' -v p=$panel '$1=="selection" && $2==p {print $3}')
    count=$(echo "$report" | awk -F'\t' -v p=$panel '$1=="selection" && $2==p {print $4}')
    [ -n "$count" ] && [ "$count" -gt 0 ] || fail "codec pages of $panel"
    for i in $(seq 0 $((count - 1))); do
      report=$(probe "codec $panel $i")
      codec=$(echo "$report" | awk -F'\t' -v p=$panel '$1=="selection" && $2==p {print $5}')
      inner=$(echo "$report" | awk -F'\t' -v p=$panel '$1=="tabs" && $2==p {print $4}')
      for j in $(seq 0 $((${inner:-1} - 1))); do
        if [ "$codec" = mpeg4sp ]; then
          probe "inner $j" > /dev/null
          import -window "$WIN" "$OUT/streams-mpeg4sp-inner$j.png"
        fi
        report=$(probe "inner $j open")
        check_fields "streams tab, $codec, inner tab $((j + 1)) of ${inner:-1}" "$report" 1
      done
    done
    report=$(probe "codec $panel $first")
  done
  probe "inner 0" > /dev/null
}
if [ "$ONLY_TABS" = 1 ]; then
  check_codec_pages
  probe "tab 0 configurationTabWidget" > /dev/null
  focus_main
  keys ctrl+q
  for _ in $(seq 1 100); do kill -0 $PID 2>/dev/null || break; sleep 0.2; done
  wait $PID || fail "first-run exit status"
  echo "qmkstudio x11 check ($SCREEN, tabs): passed"
  exit 0
fi
probe "tab 0 configurationTabWidget" > /dev/null

# Encode from the button; the right pane (filtered input) is compared a
# few seconds apart while the job runs.
focus_main
GEOMETRY=$(probe | field encodePushButton 8)
IFS=, read -r X Y W H <<< "$GEOMETRY"
xdotool mousemove --window "$WIN" $((X + W / 2)) $((Y + H / 2)) click 1
for _ in $(seq 1 50); do
  [ "$(probe | field stopPushButton 5)" = 1 ] && break
  sleep 0.2
done
PANE=$(probe | field rightPreviewGroupBox 8)
IFS=, read -r X Y W H <<< "$PANE"
[ -n "$H" ] && [ "$H" -gt 20 ] || fail "preview pane on screen ($PANE)"
sleep 1
import -window "$WIN" -crop "${W}x${H}+${X}+${Y}" +repage "$OUT/first-run-preview-1.png"
sleep 2
import -window "$WIN" -crop "${W}x${H}+${X}+${Y}" +repage "$OUT/first-run-preview-2.png"
[ "$(probe | field stopPushButton 5)" = 1 ] || fail "encode still running at the second preview (too fast a machine?)"
DIFFERENT=$(compare -metric AE "$OUT/first-run-preview-1.png" "$OUT/first-run-preview-2.png" null: 2>&1 | cut -d' ' -f1)
echo "preview pixels that changed: $DIFFERENT of $((W * H))"
[ "${DIFFERENT%.*}" -gt $((W * H / 10)) ] 2>/dev/null || fail "previews follow the running job"

# The job's end, however long a loaded machine takes: the test's timeout
# bounds the wait.
for _ in $(seq 1 2000); do
  [ "$(probe | field encodePushButton 5)" = 1 ] && [ "$(probe | field stopPushButton 5)" = 0 ] && break
  sleep 0.5
done
sleep 1
REPORT=$(probe)
import -window root "$OUT/first-run-done.png"
[ -s "$WORK/cuts.3gp" ] || fail "first-run output file"
MESSAGE=$(echo "$REPORT" | field statusTextBrowser 10)
echo "finish message: $MESSAGE"
case "$MESSAGE" in *"$WORK/cuts.3gp"*) ;; *) fail "finish message names the output" ;; esac
[ "$(echo "$REPORT" | field inputFilenameLineEdit 10)" = "$WORK/cuts.avi" ] || fail "input name after the encode"
[ "$(echo "$REPORT" | field outputFilenameLineEdit 10)" = "$WORK/cuts.3gp" ] || fail "output name after the encode"
# After the encode, so that the codecs shown on the way cannot touch it.
check_codec_pages
probe "tab 0 configurationTabWidget" > /dev/null
focus_main
keys ctrl+q
for _ in $(seq 1 100); do kill -0 $PID 2>/dev/null || break; sleep 0.2; done
wait $PID || fail "first-run exit status"
echo "qmkstudio x11 check: passed"
