#!/usr/bin/env bash
# h264_job_bench: wall time of the H.264 3GPP release 6 job
# (defaults/3gppr6_singlerate.xml) on a 20 s 720x576 25 fps clip of
# photographs panned and zoomed, with speech, as a multiple of real time.
#
# usage: h264_job_bench.sh [BIN [OTHER_BIN]] [RUNS]
#   BIN        folder with qmkcli, the libraries and defaults/ (default: the
#              script's folder's ../../build/bin, or the folder it lies in)
#   OTHER_BIN  a second build run in turn with the first (before and after)
#   RUNS       runs per build, the best counts (default 3)
# Prints one row per build: wall seconds, multiple of real time, pictures,
# video kbit/s and PSNR-Y of the coded pictures against the clip.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
BIN=${1:-}
if [ -z "$BIN" ]; then
  if [ -x "$HERE/qmkcli" ]; then BIN=$HERE; else BIN=$HERE/../../build/bin; fi
fi
OTHER=${2:-}
RUNS=${3:-3}

need() {
  if ! dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -q '^installed$'; then
    echo "h264_job_bench: installing $1" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y "$1" >/dev/null 2>&1 ||
      { echo "h264_job_bench: $1 is needed" >&2; exit 2; }
  fi
}
need ffmpeg
need espeak-ng
need mate-backgrounds

DIR=$(mktemp -d /tmp/h264_job_bench_XXXXXX)
trap 'rm -rf "$DIR"' EXIT
PHOTOS=/usr/share/backgrounds/mate/nature

# Four photographs, five seconds each, each slowly zoomed and panned.
inputs=()
parts=""
i=0
for photo in Garden.jpg LadyBird.jpg Storm.jpg Wood.jpg; do
  inputs+=(-loop 1 -framerate 25 -t 5 -i "$PHOTOS/$photo")
  parts+="[$i]scale=1440:1152:force_original_aspect_ratio=increase,crop=1440:1152,"
  parts+="zoompan=z='1.05+0.0016*on':x='(iw-iw/zoom)*on/125':y='(ih-ih/zoom)*(1-on/250)':d=1:s=720x576:fps=25,"
  parts+="setsar=1[v$i];"
  i=$((i + 1))
done
ffmpeg -v error -y "${inputs[@]}" -filter_complex "${parts}[v0][v1][v2][v3]concat=n=4:v=1:a=0,format=yuv420p" \
  -frames:v 500 -f rawvideo "$DIR/clip.yuv"
printf '%s\n' '% Color Format' 'YUV420' '% Image Size (NbRows,NbCols)' '576 720' '% Number of Fields' '1' \
  '% Number of Image' '500' '% Frame per second' '25' > "$DIR/clip.hdr"
espeak-ng -s 150 -w "$DIR/speech.wav" "The pictures move slowly across the screen while a voice reads this \
text aloud. Each photograph is zoomed and panned for five seconds, then the next one follows. The encoder \
has to code every picture of the clip in less time than the clip lasts, and the sound must stay with the \
pictures from the first second to the last."
ffmpeg -v error -y -i "$DIR/speech.wav" -af "apad,atrim=0:20" -ar 44100 -ac 2 -c:a pcm_s16le "$DIR/clip.wav"

job() {  # bin -> "seconds pictures kbps psnr"
  local bin=$1 best="" out="$DIR/out.3gp"
  for _ in $(seq "$RUNS"); do
    rm -f "$out"
    local start end
    start=$(date +%s.%N)
    "$bin/qmkcli" -j "$bin/defaults/3gppr6_singlerate.xml" -i "$DIR/clip.hdr" -o "$out" -batch >/dev/null 2>&1 ||
      { echo "h264_job_bench: qmkcli failed in $bin" >&2; exit 1; }
    end=$(date +%s.%N)
    best=$(echo "$start $end $best" | awk '{t = $2 - $1; if ($3 != "" && $3 < t) t = $3; printf "%.3f", t}')
  done
  local pictures bits psnr
  pictures=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$out")
  bits=$(ffprobe -v error -select_streams v:0 -show_entries stream=bit_rate -of csv=p=0 "$out")
  # The coded pictures against the clip at their own times, the clip cut
  # around its centre to the coded frame's shape and scaled to it as the
  # job's resize does.
  local w h cw=720 ch=576
  IFS=, read -r w h < <(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "$out")
  if (( 720 * h > 576 * w )); then cw=$(( (576 * w * 2 + h) / (2 * h) )); else ch=$(( (720 * h * 2 + w) / (2 * w) )); fi
  psnr=$(ffmpeg -hide_banner -i "$out" -f rawvideo -pix_fmt yuv420p -s 720x576 -r 25 -i "$DIR/clip.yuv" \
    -lavfi "[0:v]fps=25[a];[1:v]crop=$cw:$ch,scale=$w:$h:flags=area[b];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR y:\([0-9.inf]*\).*/\1/p' | tail -1)
  echo "$best $pictures $((bits / 1000)) $psnr"
}

printf '%-40s %8s %9s %8s %7s %7s\n' "build" "wall s" "x real" "pictures" "kbit/s" "PSNR-Y"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg), processors: $(nproc)"
for bin in "$BIN" ${OTHER:+"$OTHER"}; do
  read -r seconds pictures kbps psnr <<<"$(job "$bin")"
  printf '%-40s %8.2f %9.2f %8s %7s %7s\n' "$(cd "$bin" && pwd | tail -c 40)" "$seconds" \
    "$(echo "20 $seconds" | awk '{printf "%.2f", $1 / $2}')" "$pictures" "$kbps" "$psnr"
done
