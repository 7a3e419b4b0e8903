#!/bin/sh
# mpeg4enc beside FFmpeg's own mpeg4 encoder (a black-box peer: its output
# is only decoded and measured) on the natural clip at 384 kbit/s.
# Usage: mpeg4enc_compare [CLIP.yuv]   (default /tmp/n.yuv, made when missing)
set -u
BIN=$(dirname "$0")
CLIP=${1:-/tmp/n.yuv}
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
if [ ! -s "$CLIP" ]; then
  [ -f /usr/share/backgrounds/mate/nature/Dune.jpg ] || { echo "mate-backgrounds missing" >&2; exit 1; }
  ffmpeg -v error -y -loop 1 -framerate 25 -i /usr/share/backgrounds/mate/nature/Dune.jpg \
    -vf "scale=704:-2,crop=352:288:'t*32':'t*12',noise=alls=4:allf=t,format=yuv420p" \
    -frames:v 250 -f rawvideo "$CLIP" || exit 1
fi
now() { date +%s.%N; }
# best of three wall-clock seconds of a command
best3() {
  best=""
  for k in 1 2 3; do
    t0=$(now); "$@" >/dev/null 2>&1 || return 1; t1=$(now)
    d=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$d < $best" | bc -l)" = 1 ]; then best=$d; fi
  done
  echo "$best"
}
measure() { # name stream seconds
  frames=$(ffmpeg -v error -f m4v -i "$2" -f rawvideo -pix_fmt yuv420p - 2>/dev/null | wc -c)
  if [ "$frames" -ne 38016000 ]; then printf "%-22s FAILED (%s bytes decoded)\n" "$1" "$frames"; return; fi
  p=$(ffmpeg -hide_banner -f m4v -i "$2" -f rawvideo -pix_fmt yuv420p -s 352x288 -i "$CLIP" -lavfi psnr -f null - 2>&1 |
      grep -o 'y:[0-9.]* u:[0-9.]* v:[0-9.]* average:[0-9.]*' | tail -1)
  py=$(echo "$p" | sed 's/y:\([0-9.]*\).*/\1/'); pa=$(echo "$p" | sed 's/.*average:\([0-9.]*\)/\1/')
  kb=$(echo "$(stat -c %s "$2") * 8 / 10 / 1000" | bc -l)
  fps=$(echo "250 / $3" | bc -l)
  printf "%-22s %8.1f %8.2f %8.2f %8.1f\n" "$1" "$fps" "$py" "$pa" "$kb"
  echo "$fps $py" > "$W/$1.fig"
}
printf "%-22s %8s %8s %8s %8s\n" row fps PSNR-Y PSNR-avg kbit/s
OURS="$BIN/mpeg4enc --size 352x288 --fps 25 --rc 1 --bitrate 384000 --vbv 768000 -i $CLIP"
PEER="ffmpeg -v error -y -f rawvideo -s 352x288 -r 25 -pix_fmt yuv420p -i $CLIP -c:v mpeg4 -b:v 384k -maxrate 384k -bufsize 768k -g 250"
for row in "ours-1thread|$OURS --threads 1 -o $W/o1.m4v|$W/o1.m4v" \
           "ours-4threads|$OURS --threads 4 -o $W/o4.m4v|$W/o4.m4v" \
           "ours-bframes2|$OURS --threads 1 --bframes 2 -o $W/ob.m4v|$W/ob.m4v" \
           "peer-1thread|$PEER -threads 1 -f m4v $W/p1.m4v|$W/p1.m4v" \
           "peer-4threads|$PEER -threads 4 -f m4v $W/p4.m4v|$W/p4.m4v" \
           "peer-bframes2|$PEER -threads 1 -bf 2 -f m4v $W/pb.m4v|$W/pb.m4v"; do
  name=${row%%|*}; rest=${row#*|}; cmd=${rest%%|*}; file=${rest#*|}
  s=$(best3 sh -c "$cmd") || { printf "%-22s FAILED\n" "$name"; continue; }
  measure "$name" "$file" "$s"
done
for k in 1thread 4threads bframes2; do
  if [ -f "$W/ours-$k.fig" ] && [ -f "$W/peer-$k.fig" ]; then
    set -- $(cat "$W/ours-$k.fig") $(cat "$W/peer-$k.fig")
    printf "ratio-%-16s fps %.2f PSNR-Y %.3f\n" "$k" "$(echo "$1 / $3" | bc -l)" "$(echo "$2 / $4" | bc -l)"
  fi
done
