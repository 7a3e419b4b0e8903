#!/usr/bin/env bash
# same_bytes.sh: codes a matrix of clips and settings with two builds of the
# H.264 library and checks that every stream is the same bytes (md5).
#
# usage: same_bytes.sh BASELINE_DIR NEW_DIR [JOBS]
#   BASELINE_DIR, NEW_DIR  folders holding kvenc, libKV_DLL.so and
#                          libKV_DLL_SSE.so (e.g. a saved build and build/bin)
#   JOBS                   encodes run at once (default 4)
# The clips are made once with ffmpeg into $SAME_BYTES_CLIPS (default
# /tmp/kvenc_same_bytes_clips) and kept for later runs. Each build is copied
# into a folder per worker count with an mpeg4.cfg beside it
# (kv.workerThreads: 1, 2, 4 and 8). Prints one line per row and a closing
# "N passed, N failed" line; exits 1 when any row differs or fails.
set -euo pipefail

if [ $# -lt 2 ]; then
  sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
BASE=$(cd "$1" && pwd)
NEW=$(cd "$2" && pwd)
JOBS=${3:-4}
CLIPS=${SAME_BYTES_CLIPS:-/tmp/kvenc_same_bytes_clips}
mkdir -p "$CLIPS"
command -v ffmpeg >/dev/null || { echo "same_bytes: ffmpeg is needed" >&2; exit 2; }

PHOTO_A=/usr/share/backgrounds/mate/nature/Dune.jpg
PHOTO_B=/usr/share/backgrounds/mate/nature/Storm.jpg
for p in "$PHOTO_A" "$PHOTO_B"; do
  [ -f "$p" ] || { echo "same_bytes: $p is needed (Debian package mate-backgrounds)" >&2; exit 2; }
done

make_clip() {  # name, then the ffmpeg arguments that write raw 4:2:0 to stdout
  local name=$1
  shift
  [ -s "$CLIPS/$name.yuv" ] && return 0
  ffmpeg -v error -y "$@" -f rawvideo -pix_fmt yuv420p "$CLIPS/$name.yuv.part"
  mv "$CLIPS/$name.yuv.part" "$CLIPS/$name.yuv"
}
# Natural CIF: a panned photograph with grain.
make_clip cif -loop 1 -framerate 30 -i "$PHOTO_A" \
  -vf "scale=704:-2,crop=352:288:'t*32':'t*12',noise=alls=4:allf=t,format=yuv420p" -frames:v 300
# Fast motion: the moving test pattern with a box racing over it.
make_clip fast -f lavfi -i "testsrc2=s=352x288:r=30" -f lavfi -i "color=c=orange:s=48x40:r=30" \
  -filter_complex "[0][1]overlay=x='mod(t*420,304)':y='mod(t*260,248)',format=yuv420p" -frames:v 120
# Standard definition: two photographs, panned, cut every 10 pictures.
make_clip sd -loop 1 -framerate 25 -i "$PHOTO_A" -loop 1 -framerate 25 -i "$PHOTO_B" \
  -filter_complex "[0]scale=1440:-2,crop=720:576:'t*40':'t*20'[a];[1]scale=1440:-2,crop=720:576:'200-t*30':'t*16'[b];[a][b]overlay=enable='mod(floor(n/10),2)',noise=alls=3:allf=t,format=yuv420p" \
  -frames:v 50
# Small picture: QCIF pan and zoom.
make_clip qcif -loop 1 -framerate 15 -i "$PHOTO_B" \
  -vf "scale=480:-2,zoompan=z='1+0.004*on':x='iw/2-iw/zoom/2+on':y='ih/2-ih/zoom/2':d=1:s=176x144:fps=15,format=yuv420p" \
  -frames:v 90

WORK=$(mktemp -d /tmp/same_bytes_XXXXXX)
trap 'rm -rf "$WORK"' EXIT
for side in base new; do
  src=$BASE
  [ "$side" = new ] && src=$NEW
  for w in 1 2 4 8; do
    d=$WORK/$side$w
    mkdir -p "$d"
    cp "$src/kvenc" "$src/libKV_DLL.so" "$src/libKV_DLL_SSE.so" "$d/"
    echo "kv.workerThreads=$w" >"$d/mpeg4.cfg"
  done
done

# name | clip | size | fps | workers | options
ROWS=$(cat <<'EOF'
cif-cavlc|cif|352x288|30|1|--rc 3 --bitrate 384000 --vbv 768000 --slices 1
cif-cabac|cif|352x288|30|1|--rc 3 --bitrate 384000 --vbv 768000 --slices 1 --cabac
cif-refs3|cif|352x288|30|1|--rc 3 --bitrate 384000 --vbv 768000 --slices 1 --refs 3
cif-refs3-cabac|cif|352x288|30|1|--rc 3 --bitrate 384000 --vbv 768000 --slices 1 --refs 3 --cabac
cif-speed0|cif|352x288|30|1|--rc 3 --bitrate 384000 --vbv 768000 --slices 1 --speed 0
cif-speed1|cif|352x288|30|1|--rc 3 --bitrate 384000 --vbv 768000 --slices 1 --speed 1
cif-speed2|cif|352x288|30|1|--rc 3 --bitrate 384000 --vbv 768000 --slices 1 --speed 2
cif-range8|cif|352x288|30|1|--rc 3 --bitrate 384000 --vbv 768000 --slices 1 --search-range 8
cif-range32|cif|352x288|30|1|--rc 3 --bitrate 384000 --vbv 768000 --slices 1 --search-range 32
cif-qp20|cif|352x288|30|1|--rc 0 --qp 20 --slices 1
cif-qp40|cif|352x288|30|1|--rc 0 --qp 40 --slices 1
cif-la0|cif|352x288|30|1|--rc 3 --bitrate 384000 --vbv 768000 --slices 1 --la-depth 0
cif-la30|cif|352x288|30|1|--rc 3 --bitrate 384000 --vbv 768000 --slices 1 --la-depth 30
cif-rc2|cif|352x288|30|1|--rc 2 --bitrate 384000 --slices 1
cif-la8-w8|cif|352x288|30|8|--rc 3 --bitrate 384000 --vbv 768000 --slices 1 --la-depth 8 --la-rc 1
cif-la8-motion-w8|cif|352x288|30|8|--rc 3 --bitrate 384000 --vbv 768000 --slices 1 --cabac --la-depth 8 --set lookAheadMotionEstimation=1 --set lookAheadMotionVectors=1
cif-la8-motion|cif|352x288|30|1|--rc 3 --bitrate 384000 --vbv 768000 --slices 1 --cabac --la-depth 8 --set lookAheadMotionEstimation=1 --set lookAheadMotionVectors=1
cif-la2-spatial-w8|cif|352x288|30|8|--rc 1 --bitrate 192000 --vbv 192000 --slices 1 --la-depth 2 --set lookAheadMotionEstimation=1 --set adaptiveSpatialFilter=1
fast-la4-motion-w4|fast|352x288|30|4|--rc 3 --bitrate 600000 --vbv 1200000 --slices 1 --refs 3 --la-depth 4 --set lookAheadMotionEstimation=1 --set lookAheadMotionVectors=1
sd-la8-motion-w8|sd|720x576|25|8|--rc 3 --bitrate 1500000 --vbv 3000000 --slices 1 --la-depth 8 --set lookAheadMotionEstimation=1 --set lookAheadMotionVectors=1
cif-slices3|cif|352x288|30|1|--rc 3 --bitrate 384000 --vbv 768000 --slices 3
cif-cavlc-w8|cif|352x288|30|8|--rc 3 --bitrate 384000 --vbv 768000 --slices 1
cif-cabac-w8|cif|352x288|30|8|--rc 3 --bitrate 384000 --vbv 768000 --slices 1 --cabac --refs 3
cif-cavlc-w2|cif|352x288|30|2|--rc 3 --bitrate 384000 --vbv 768000 --slices 1
cif-cavlc-w4|cif|352x288|30|4|--rc 3 --bitrate 384000 --vbv 768000 --slices 1
cif-qp20-cabac-w8|cif|352x288|30|8|--rc 0 --qp 20 --slices 1 --cabac
cif-fullpel-w8|cif|352x288|30|8|--rc 3 --bitrate 384000 --vbv 768000 --slices 1 --set deActivateQPel=1
fast-cavlc|fast|352x288|30|1|--rc 3 --bitrate 600000 --vbv 1200000 --slices 1
fast-cabac-refs3|fast|352x288|30|1|--rc 3 --bitrate 600000 --vbv 1200000 --slices 1 --cabac --refs 3
fast-speed1-range32|fast|352x288|30|1|--rc 3 --bitrate 600000 --vbv 1200000 --slices 1 --speed 1 --search-range 32
fast-qp30-w8|fast|352x288|30|8|--rc 0 --qp 30 --slices 1 --speed 0
fast-cavlc-w2|fast|352x288|30|2|--rc 3 --bitrate 600000 --vbv 1200000 --slices 1
fast-key12-w4|fast|352x288|30|4|--rc 0 --qp 30 --slices 1 --key-frame-period 12
sd-cavlc|sd|720x576|25|1|--rc 3 --bitrate 1500000 --vbv 3000000 --slices 1
sd-cabac-refs3|sd|720x576|25|1|--rc 3 --bitrate 1500000 --vbv 3000000 --slices 1 --cabac --refs 3
sd-cavlc-w8|sd|720x576|25|8|--rc 3 --bitrate 1500000 --vbv 3000000 --slices 1
sd-cavlc-w4|sd|720x576|25|4|--rc 3 --bitrate 1500000 --vbv 3000000 --slices 1
sd-qp26-range32-w8|sd|720x576|25|8|--rc 0 --qp 26 --slices 1 --search-range 32
sd-mbaff|sd|720x576|25|1|--rc 3 --bitrate 1500000 --vbv 3000000 --slices 1 --set interlaceType=3
sd-mbaff-w8|sd|720x576|25|8|--rc 3 --bitrate 1500000 --vbv 3000000 --slices 1 --cabac --refs 2 --set interlaceType=3
sd-field|sd|720x576|25|1|--rc 3 --bitrate 1500000 --vbv 3000000 --slices 1 --set interlaceType=1
qcif-cavlc|qcif|176x144|15|1|--rc 3 --bitrate 96000 --vbv 192000 --slices 1
qcif-cabac-w8|qcif|176x144|15|8|--rc 3 --bitrate 96000 --vbv 192000 --slices 1 --cabac --speed 2
EOF
)

run_row() {  # one line of ROWS: codes it with both builds, prints the result
  local line=$1 name clip size fps w opts
  IFS='|' read -r name clip size fps w opts <<<"$line"
  local out=() side
  for side in base new; do
    # shellcheck disable=SC2086
    if ! "$WORK/$side$w/kvenc" --size "$size" --fps "$fps" $opts -i "$CLIPS/$clip.yuv" \
        -o "$WORK/$name.$side.264" >"$WORK/$name.$side.log" 2>&1; then
      echo "FAIL  $name: $side encoder failed: $(tail -n 1 "$WORK/$name.$side.log")"
      return 0
    fi
    out+=("$(md5sum <"$WORK/$name.$side.264" | cut -c1-32)")
  done
  if [ "${out[0]}" = "${out[1]}" ]; then
    echo "same  $name ${out[0]} $(stat -c %s "$WORK/$name.new.264") bytes"
  else
    echo "FAIL  $name: base ${out[0]} new ${out[1]}"
  fi
}
export -f run_row
export WORK CLIPS

RESULTS=$(printf '%s\n' "$ROWS" | xargs -d '\n' -P "$JOBS" -I{} bash -c 'run_row "$1"' _ {} | sort -k2)
printf '%s\n' "$RESULTS"
passed=$(printf '%s\n' "$RESULTS" | grep -c '^same' || true)
failed=$(printf '%s\n' "$RESULTS" | grep -c '^FAIL' || true)
echo "same_bytes: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
