#!/usr/bin/env bash
# qmkstudio's previews and message area on a real X server (run it under
# xvfb-run with the screen size to check): a new user opens a damaged clip
# of a moving photograph (its index says 90 s, its data stops at three
# quarters of the file)
# and encodes it with the default job. Checked:
# - every widget of the main window outside the tabs lies inside the window
#   and gets the room it needs (the widget probe reports none "clipped" or
#   "squeezed"), the preview labels included;
# - during the encode each preview pane shows the whole picture, scaled to
#   the pane: its pixels are far more like a downscaled decode of the
#   clip's pictures than the top left corner of those pictures at full size
#   (what a pane showing the picture at 100 % would hold);
# - the time beside the progress bar says what it counts;
# - once the job is done the message area names the input's early end as a
#   warning, then "Encoding done." and the output.
# Screenshots go to BUILD/test-out/gui/SCREEN (OUT_DIR/SCREEN when OUT_DIR
# is set).
# Usage: previews_x11.sh BUILD
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/x11_helpers.sh"
BUILD=$(cd "${1:?usage: $0 BUILD}" && pwd)
BIN=$BUILD/bin
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config QT_QPA_PLATFORM=xcb QN_WIDGET_PROBE=$WORK/probe
mkdir -p "$HOME" "$QN_WIDGET_PROBE"
cd "$WORK"
SCREEN=$(xdpyinfo 2>/dev/null | awk '/dimensions:/{print $2; exit}')
OUT=${OUT_DIR:-$BUILD/test-out/gui}/$SCREEN
mkdir -p "$OUT"
rm -f "$OUT"/previews-failure*
PID=

# A failure keeps what tells its cause beside the screenshot: the step, the
# program's own output and whether it still ran.
fail() {
  import -window root "$OUT/previews-failure.png" 2>/dev/null
  {
    echo "previews x11 check ($SCREEN): $1 failed"
    if [ -z "$PID" ]; then
      echo "qmkstudio not started"
    elif kill -0 "$PID" 2>/dev/null; then
      echo "qmkstudio still running"
    else
      wait "$PID"
      echo "qmkstudio had ended, status $?"
    fi
  } > "$OUT/previews-failure.txt"
  cat "$OUT/previews-failure.txt"
  cp "$WORK/run.log" "$OUT/previews-failure-run.log" 2>/dev/null
  [ -n "$PID" ] && kill "$PID" 2>/dev/null
  exit 1
}

# The clip: a large picture (a coloured fractal over gradients, standing in
# for a photograph) slowly zoomed and panned, with sound; 720x576 on the
# small screen, 1280x720 on the large one. The MP4 keeps its index first,
# so a copy cut at three quarters still says 90 s.
if [ "${SCREEN%x*}" -le 1024 ]; then SIZE=720x576; else SIZE=1280x720; fi
W=${SIZE%x*}
H=${SIZE#*x}
ffmpeg -v error -y -f lavfi -i "mandelbrot=size=$((W * 2))x$((H * 2)):start_scale=2.5:end_scale=2.5:rate=1" \
  -f lavfi -i "gradients=size=$((W * 2))x$((H * 2)):speed=0.00001:n=5:seed=7" \
  -filter_complex "[0:v][1:v]blend=all_mode=average,hue=s=1.6,format=yuv420p" -frames:v 1 "$WORK/photo.png" \
  || fail "ffmpeg picture"
ffmpeg -v error -y -loop 1 -framerate 25 -i "$WORK/photo.png" -f lavfi -i "sine=frequency=330:beep_factor=4:sample_rate=44100" \
  -filter_complex "[0:v]zoompan=z='1.0+0.0012*on':x='(iw-iw/zoom)*on/2250':y='(ih-ih/zoom)*(1-on/2250)':d=1:s=${SIZE}:fps=25,format=yuv420p[v]" \
  -map "[v]" -map 1:a -t 90 -c:v libx264 -preset ultrafast -crf 26 -g 25 -c:a aac -b:a 96k -movflags +faststart \
  "$WORK/clip.mp4" || fail "ffmpeg clip"
BYTES=$(stat -c %s "$WORK/clip.mp4")
head -c $((BYTES * 3 / 4)) "$WORK/clip.mp4" > "$WORK/damaged.mp4"

"$BIN/qmkstudio" > "$WORK/run.log" 2>&1 &
PID=$!
WIN=$(window_id "^Quenmark powered by Tessaro 11") || fail "main window"
# The first start offers the wizard; Escape keeps the default job.
WIZ=$(window_id "^Corvex$") || fail "wizard"
for _ in $(seq 1 20); do
  xdotool mousemove --window "$WIZ" 5 5 click 1
  sleep 0.5
  keys Escape
  xdotool search --onlyvisible --name "^Corvex$" > /dev/null 2>&1 || break
  sleep 1
done
xdotool search --onlyvisible --name "^Corvex$" > /dev/null 2>&1 && fail "wizard escape"
focus_main
keys ctrl+o
window_id "Choose an input file" > /dev/null || fail "input file dialog"
sleep 0.5
type_text "$WORK/damaged.mp4"
keys Return
for _ in $(seq 1 100); do
  [ "$(probe | field encodePushButton 5)" = 1 ] && break
  sleep 0.2
done
[ "$(probe | field encodePushButton 5)" = 1 ] || fail "Encode enabled after opening the input"

# Everything outside the tabs lies inside the window with the room it needs.
outside_tabs() {  # report -> "name class placement geometry" of each widget not on a tab page
  awk -F'\t' '$1=="widget" && $2=="QN_MainWindow" && $9=="" && $3!~/^qt_/ {print ($3 == "" ? "(" $4 ")" : $3) " " $4 " " $7 " " $8}'
}
check_outside_tabs() {  # $1: when
  local report bad
  report=$(probe)
  echo "$report" | outside_tabs > "$OUT/previews-probe-$1.txt"
  bad=$(grep -v ' inside ' "$OUT/previews-probe-$1.txt")
  echo "$SCREEN $1: $(grep -c ' inside ' "$OUT/previews-probe-$1.txt") widgets outside the tabs inside, $(echo "$bad" | grep -c .) not"
  [ -z "$bad" ] || { echo "$bad"; fail "widgets outside the tabs inside the window ($1)"; }
  for label in leftPreviewLabel rightPreviewLabel; do
    [ "$(echo "$report" | field $label 7)" = inside ] || fail "$label inside the window ($1)"
  done
}
import -window "$WIN" "$OUT/previews-ready.png"
check_outside_tabs ready

# Encode from the button.
focus_main
GEOMETRY=$(probe | field encodePushButton 8)
IFS=, read -r X Y BW BH <<< "$GEOMETRY"
xdotool mousemove --window "$WIN" $((X + BW / 2)) $((Y + BH / 2)) click 1
for _ in $(seq 1 100); do
  [ "$(probe | field stopPushButton 5)" = 1 ] && break
  sleep 0.2
done
[ "$(probe | field stopPushButton 5)" = 1 ] || fail "encode started"
# The progress row replaces the transport row once the job runs.
for _ in $(seq 1 100); do
  REPORT=$(probe)
  [ -n "$(echo "$REPORT" | field etaCaptionLabel 7)" ] && break
  sleep 0.2
done
# Each pane's picture: the label's part inside its pane (a label larger
# than the pane shows only that part), once the first pictures are drawn
# in both (the pane's pixels are no longer of one grey). Both panes are
# cut from one picture of the window, with the places the program reports
# just before it, so that they show the same moment of the job and the
# labels where they are then; the job still runs after the picture is
# taken. Measured after the job.
declare -A CROP
pane_crop() {  # report pane -> "width height x y labelwidth labelheight" of the label's part inside its pane
  local label box LX LY LW LH BX BY BW2 BH2 X Y R B
  label=$(echo "$1" | field "${2}PreviewLabel" 8)
  box=$(echo "$1" | field "${2}PreviewGroupBox" 8)
  IFS=, read -r LX LY LW LH <<< "$label"
  IFS=, read -r BX BY BW2 BH2 <<< "$box"
  [ -n "${LH:-}" ] && [ -n "${BH2:-}" ] || return 1
  X=$((LX > BX ? LX : BX)); Y=$((LY > BY ? LY : BY))
  R=$((LX + LW < BX + BW2 ? LX + LW : BX + BW2)); B=$((LY + LH < BY + BH2 ? LY + LH : BY + BH2))
  echo "$((R - X)) $((B - Y)) $X $Y $LW $LH"
}
DRAWN=
DEADLINE=$((SECONDS + 120))
while [ -z "$DRAWN" ] && [ $SECONDS -lt $DEADLINE ]; do
  REPORT_NOW=$(probe)
  import -window "$WIN" "$WORK/window.png"
  [ "$(probe | field stopPushButton 5)" = 1 ] || fail "encode still running at the previews (too fast a machine?)"
  DRAWN=yes
  for pane in left right; do
    PLACE=$(pane_crop "$REPORT_NOW" $pane) || { DRAWN=; break; }
    read -r PW PH X Y LW LH <<< "$PLACE"
    [ "$PW" -gt 20 ] && [ "$PH" -gt 20 ] || { DRAWN=; break; }
    convert "$WORK/window.png" -crop "${PW}x${PH}+${X}+${Y}" +repage "$OUT/previews-$pane.png"
    SPREAD=$(identify -format '%[fx:int(standard_deviation*255)]' "$OUT/previews-$pane.png" 2>/dev/null)
    [ "${SPREAD:-0}" -gt 10 ] 2>/dev/null || { DRAWN=; break; }
    CROP[$pane]="$PW $PH $LW $LH"
  done
  [ -n "$DRAWN" ] || sleep 0.2
done
for pane in left right; do
  [ -n "${CROP[$pane]:-}" ] || fail "$pane preview on screen with a picture drawn ($(pane_crop "$(probe)" $pane))"
done
cp "$WORK/window.png" "$OUT/previews-encoding.png"
check_outside_tabs encoding
CAPTION=$(echo "$REPORT" | field etaCaptionLabel 10)
[ "$CAPTION" = "Time left:" ] || fail "the time beside the progress bar is labelled ($CAPTION)"
[ "$(echo "$REPORT" | field etaCaptionLabel 7)" = inside ] || fail "time label inside the window"

# Best likeness (SSIM, grey, 80x60) of a pane's picture to the clip's
# pictures, all 90 s of them (a fast machine has encoded much of the clip
# by the time the panes are taken): "whole" scales each picture down to
# the pane, "slice" takes its top left corner at full size, as a pane
# showing 100 % would. Structure, not mean colour, tells the two apart: a
# corner of smooth colour may have the mean of the whole.
best_ssim() {  # picture.png mode width height
  local pre stats=$WORK/ssim-$2.log
  if [ "$2" = whole ]; then pre="scale=$3:$4:flags=area"; else pre="crop=$3:$4:0:0"; fi
  ffmpeg -v error -y -i "$WORK/clip.mp4" -loop 1 -framerate 25 -i "$1" -filter_complex \
    "[0:v]$pre,scale=80:60:flags=area,format=gray[a];[1:v]scale=80:60:flags=area,format=gray[b];[a][b]ssim=stats_file=$stats" \
    -t 90 -f null - 2>/dev/null
  awk '{for (i = 1; i <= NF; i++) if ($i ~ /^All:/) {v = substr($i, 5); if (v + 0 > m) m = v + 0}} END {printf "%.3f\n", m}' "$stats"
}
for pane in left right; do
  read -r PW PH LW LH <<< "${CROP[$pane]}"
  WHOLE=$(best_ssim "$OUT/previews-$pane.png" whole "$PW" "$PH")
  SLICE=$(best_ssim "$OUT/previews-$pane.png" slice "$PW" "$PH")
  echo "$SCREEN $pane preview: label ${LW}x${LH}, ${PW}x${PH} of it shown, picture $SIZE: best SSIM to the whole picture $WHOLE, to a 100 % corner $SLICE"
  awk -v w="$WHOLE" -v s="$SLICE" 'BEGIN {exit !(w >= 0.6 && w >= s + 0.15)}' \
    || fail "$pane preview shows the whole picture (SSIM $WHOLE whole, $SLICE corner)"
  # The label is the picture's shape (within 2 %) and wholly shown.
  [ "$PW" = "$LW" ] && [ "$PH" = "$LH" ] || fail "$pane preview label wholly in its pane (${PW}x${PH} of ${LW}x${LH})"
  awk -v pw="$LW" -v ph="$LH" -v w="$W" -v h="$H" 'BEGIN {r = (pw / ph) / (w / h); exit !(r > 0.98 && r < 1.02)}' \
    || fail "$pane preview keeps the picture's shape (${LW}x${LH} for $SIZE)"
done

for _ in $(seq 1 600); do
  REPORT=$(probe)
  [ "$(echo "$REPORT" | field encodePushButton 5)" = 1 ] && [ "$(echo "$REPORT" | field stopPushButton 5)" = 0 ] && break
  sleep 0.5
done
sleep 1
REPORT=$(probe)
import -window "$WIN" "$OUT/previews-done.png"
MESSAGE=$(echo "$REPORT" | field statusTextBrowser 10)
echo "$SCREEN message area: $MESSAGE"
case "$MESSAGE" in
  "Warning: The input's video ended early"*"Encoding done."*"$WORK/damaged.3gp"*) ;;
  *) fail "message area names the warning, the end and the output" ;;
esac
check_outside_tabs done
focus_main
keys ctrl+q
for _ in $(seq 1 100); do kill -0 $PID 2>/dev/null || break; sleep 0.2; done
wait $PID || fail "exit status"
PID=
echo "previews x11 check ($SCREEN): passed"
