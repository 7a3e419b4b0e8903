#!/usr/bin/env bash
# same_bytes_workers: the H.264 library of NEW_DIR must code exactly the bytes
# of BASELINE_DIR, with 1 and 8 analysis workers (and 2 and 4 on the first
# clip), over a matrix of coding options and clips.
#
# usage: same_bytes_workers.sh BASELINE_DIR NEW_DIR [WORK_DIR]
#   BASELINE_DIR, NEW_DIR  folders holding kvenc, libKV_DLL.so and
#                          libKV_DLL_SSE.so (e.g. build/bin)
#   WORK_DIR               scratch folder (default: a temporary one)
# Prints one line per case and run; exits 1 when any stream differs.
set -euo pipefail

BASE=$(cd "${1:?usage: same_bytes_workers.sh BASELINE_DIR NEW_DIR [WORK_DIR]}" && pwd)
NEW=$(cd "${2:?usage: same_bytes_workers.sh BASELINE_DIR NEW_DIR [WORK_DIR]}" && pwd)
if [ -n "${3:-}" ]; then
  WORK=$3
  mkdir -p "$WORK"
else
  WORK=$(mktemp -d /tmp/same_bytes_XXXXXX)
  trap 'rm -rf "$WORK"' EXIT
fi

# One folder per build and worker count: the library reads mpeg4.cfg beside
# the program.
setup() {  # name source workers
  local dir="$WORK/$1"
  mkdir -p "$dir"
  cp "$2/kvenc" "$2/libKV_DLL.so" "$2/libKV_DLL_SSE.so" "$dir/"
  echo "kv.workerThreads=$3" >"$dir/mpeg4.cfg"
}
setup base1 "$BASE" 1
for w in 1 2 4 8; do setup "new$w" "$NEW" "$w"; done

PHOTOS=/usr/share/backgrounds/mate/nature
# Natural CIF: a photograph panned, with grain.
[ -f "$WORK/cif.yuv" ] || ffmpeg -v error -y -loop 1 -framerate 30 -i "$PHOTOS/Dune.jpg" \
  -vf "scale=704:-2,crop=352:288:'t*32':'t*12',noise=alls=4:allf=t,format=yuv420p" \
  -frames:v 60 -f rawvideo "$WORK/cif.yuv"
# Fast motion: a detailed overlay crossing a test picture.
[ -f "$WORK/fast.yuv" ] || ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi \
  -i mandelbrot=size=96x96:rate=25 -filter_complex \
  "[0][1]overlay=x='mod(t*150,256)':y='mod(t*90,192)',noise=alls=5:allf=t" \
  -frames:v 50 -pix_fmt yuv420p -f rawvideo "$WORK/fast.yuv"
# Standard definition: two photographs, cut every 10 pictures, drifting.
[ -f "$WORK/sd.yuv" ] || ffmpeg -v error -y -loop 1 -framerate 25 -i "$PHOTOS/Garden.jpg" -loop 1 -framerate 25 \
  -i "$PHOTOS/Storm.jpg" -filter_complex \
  "[0]scale=800:640,crop=720:576:'t*40':'t*20'[a];[1]scale=800:640,crop=720:576:'40-t*40':'t*30'[b];\
[a][b]blend=all_expr='if(lt(mod(N,20),10),A,B)',format=yuv420p" -frames:v 40 -f rawvideo "$WORK/sd.yuv"
# QCIF: a smaller picture than the helpers' count of rows.
[ -f "$WORK/qcif.yuv" ] || ffmpeg -v error -y -f rawvideo -s 352x288 -pix_fmt yuv420p -i "$WORK/fast.yuv" \
  -vf scale=176:144 -f rawvideo "$WORK/qcif.yuv"

failed=0
check() {  # clip size fps workers-list options...
  local clip=$1 size=$2 fps=$3 workers=$4
  shift 4
  local args=(--size "$size" --fps "$fps" --slices 1 "$@" -i "$WORK/$clip")
  rm -f "$WORK/base.264"
  if ! "$WORK/base1/kvenc" "${args[@]}" -o "$WORK/base.264" >/dev/null 2>&1 || [ ! -s "$WORK/base.264" ]; then
    printf 'FAILED   %-9s %-8s base %s\n' "$clip" "$size" "$*"
    failed=1
    return
  fi
  local want
  want=$(md5sum <"$WORK/base.264" | cut -d' ' -f1)
  for w in $workers; do
    rm -f "$WORK/new.264"
    "$WORK/new$w/kvenc" "${args[@]}" -o "$WORK/new.264" >/dev/null 2>&1 || true
    local got
    got=$(md5sum <"$WORK/new.264" | cut -d' ' -f1)
    if [ "$got" = "$want" ]; then
      printf 'same     %-9s %-8s w%-2s %s\n' "$clip" "$size" "$w" "$*"
    else
      printf 'DIFFERS  %-9s %-8s w%-2s %s\n' "$clip" "$size" "$w" "$*"
      failed=1
    fi
  done
}

RC=(--rc 3 --bitrate 384000 --vbv 768000)
check cif.yuv 352x288 30 "1 2 4 8" "${RC[@]}"
check cif.yuv 352x288 30 "1 8" "${RC[@]}" --cabac
check cif.yuv 352x288 30 "1 8" "${RC[@]}" --refs 3
check cif.yuv 352x288 30 "1 8" "${RC[@]}" --cabac --refs 3
for s in 0 1 2; do check cif.yuv 352x288 30 "1 8" "${RC[@]}" --speed "$s"; done
for r in 8 32; do check cif.yuv 352x288 30 "1 8" "${RC[@]}" --search-range "$r"; done
for q in 20 40; do
  check cif.yuv 352x288 30 "1 8" --rc 0 --qp "$q"
  check cif.yuv 352x288 30 "1 8" --rc 0 --qp "$q" --cabac
done
for d in 0 40; do check cif.yuv 352x288 30 "1 8" "${RC[@]}" --la-depth "$d"; done
check cif.yuv 352x288 30 "1 8" "${RC[@]}" --set deActivateQPel=1
check fast.yuv 352x288 25 "1 2 4 8" "${RC[@]}"
check fast.yuv 352x288 25 "1 8" "${RC[@]}" --cabac --refs 3 --speed 0
check fast.yuv 352x288 25 "1 8" --rc 0 --qp 30 --key-frame-period 12
check qcif.yuv 176x144 25 "1 8" --rc 3 --bitrate 128000 --vbv 256000
check qcif.yuv 176x144 25 "1 8" --rc 0 --qp 28 --cabac
SD=(--rc 3 --bitrate 2000000 --vbv 4000000)
check sd.yuv 720x576 25 "1 4 8" "${SD[@]}"
check sd.yuv 720x576 25 "1 8" "${SD[@]}" --cabac --refs 3
check sd.yuv 720x576 25 "1 8" --rc 0 --qp 26 --search-range 32

if [ "$failed" -ne 0 ]; then
  echo "same_bytes_workers: some streams differ from the baseline"
  exit 1
fi
echo "same_bytes_workers: every stream is the baseline's"
