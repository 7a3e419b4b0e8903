#!/usr/bin/env bash
# Imports ffmpeg-made clips through every file importer with srcdump and
# compares what they deliver with ffmpeg's own decoding of the same files.
# Ends with "import check: all match", or exits 1.
. "$(dirname "$0")/common.sh" || exit 2
SRCDUMP=${SRCDUMP:-$HERE/../../build/bin/srcdump}
FF="ffmpeg -v error -y"
failed=0

fail() {
  echo "import check: $*"
  failed=1
}

"$HERE/make_clip.sh" "$DIR" || exit 1
$FF -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 \
  -c:v mpeg4 -c:a aac "$DIR/clip.mp4" || exit 1
$FF -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=frequency=440:sample_rate=16000 -t 2 \
  -c:v h263 -c:a aac -ac 1 "$DIR/clip.3gp" || exit 1
$FF -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 4 \
  -c:v mpeg4 -c:a pcm_s16le "$DIR/clip.avi" || exit 1
$FF -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 4 \
  -c:v mpeg4 -c:a aac "$DIR/clip.mov" || exit 1
$FF -i "$DIR/clip.3gp" -c copy -movflags +rtphint "$DIR/hint.3gp" || exit 1
# An AMR-NB storage file: the magic, then 50 frames of type 7 (12.2 kbit/s).
python3 - "$DIR/clip.amr" <<'PY' || exit 1
import sys
open(sys.argv[1], 'wb').write(b'#!AMR\n' + (b'\x3c' + bytes(31)) * 50)
PY

# srcdump NAME ARGS...: runs and prints the run, then its report lines.
run() {
  local name=$1
  shift
  echo "$name ${*}"
  local out
  if ! out=$("$SRCDUMP" -i "$DIR/$name" "$@" 2>/dev/null); then
    echo "$out" | grep '^srcdump' | sed 's/^/  /'
    fail "$name: srcdump failed"
    return 1
  fi
  echo "$out" | grep -E '^(video|audio|compressed) ' | sed 's/^/  /'
  LAST_OUT=$out
}

expect() {
  if ! grep -qxF "$1" <<<"$LAST_OUT"; then
    fail "expected \"$1\""
  fi
}

same() {
  if cmp -s "$1" "$2"; then
    echo "  $(basename "$1") matches ffmpeg"
  else
    fail "$(basename "$1") differs from $(basename "$2")"
  fi
}

# ffmpeg's audio as 16-bit values carried in 32-bit floats, cut to n samples.
ref_audio() {
  $FF -i "$1" -af "atrim=end_sample=$2,aformat=sample_fmts=s16,volume=32768:precision=float" -f f32le "$3"
}

LAST_OUT=
if run clip.hdr --import composite --ov "$DIR/hdr.yuv" --oa "$DIR/hdr.f32"; then
  expect "video 176x144 pf=5 stride=176 fps=25.00 frames=100 first=0 last=3960"
  expect "audio 44100Hz ch=1 fmt=3 samples=176400 first=0 last=3993"
  same "$DIR/hdr.yuv" "$DIR/clip.yuv"
  ref_audio "$DIR/clip.wav" 176400 "$DIR/hdr.ref.f32"
  same "$DIR/hdr.f32" "$DIR/hdr.ref.f32"
fi

for clip in clip.mp4 clip.3gp; do
  if run $clip --import mp4 --ov "$DIR/$clip.yuv"; then
    expect "video 176x144 pf=5 stride=176 fps=15.00 frames=30 first=0 last=29696"
    if [ $clip = clip.mp4 ]; then
      expect "audio 44100Hz ch=1 fmt=3 samples=89088 first=0 last=30672"
    else
      expect "audio 16000Hz ch=1 fmt=3 samples=32768 first=0 last=30474"
    fi
    $FF -i "$DIR/$clip" -f rawvideo -pix_fmt yuv420p "$DIR/$clip.ref.yuv"
    same "$DIR/$clip.yuv" "$DIR/$clip.ref.yuv"
  fi
done

if run clip.avi --import VideoForWindows --ov "$DIR/avi.bgr" --oa "$DIR/avi.f32"; then
  expect "video 176x144 pf=2 stride=528 fps=25.00 frames=100 first=0 last=3960"
  expect "audio 44100Hz ch=1 fmt=3 samples=176400 first=0 last=3993"
  $FF -i "$DIR/clip.avi" -f rawvideo -pix_fmt bgr24 "$DIR/avi.ref.bgr"
  same "$DIR/avi.bgr" "$DIR/avi.ref.bgr"
  ref_audio "$DIR/clip.avi" 176400 "$DIR/avi.ref.f32"
  same "$DIR/avi.f32" "$DIR/avi.ref.f32"
fi

if run clip.mov --ov "$DIR/mov.bgr" --oa "$DIR/mov.f32"; then
  expect "video 176x144 pf=2 stride=528 fps=25.00 frames=100 first=0 last=3960"
  expect "audio 44100Hz ch=1 fmt=3 samples=177152 first=0 last=3993"
  $FF -i "$DIR/clip.mov" -f rawvideo -pix_fmt bgr24 "$DIR/mov.ref.bgr"
  same "$DIR/mov.bgr" "$DIR/mov.ref.bgr"
  ref_audio "$DIR/clip.mov" 177152 "$DIR/mov.ref.f32"
  same "$DIR/mov.f32" "$DIR/mov.ref.f32"
fi

if run clip.amr --import amr --oa "$DIR/amr.units"; then
  expect "compressed st=5 oti=199 ts=8000 units=50 first=0 last=7840"
  tail -c +7 "$DIR/clip.amr" > "$DIR/amr.ref.units"
  same "$DIR/amr.units" "$DIR/amr.ref.units"
  packets=$(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$DIR/clip.amr")
  if [ "$packets" = 50 ]; then
    echo "  ffprobe counts 50 packets"
  else
    fail "ffprobe counts $packets packets in clip.amr"
  fi
fi

if run hint.3gp --import rawmp4 --ov "$DIR/hint.m4v" --oa "$DIR/hint.aac"; then
  expect "compressed st=4 oti=198 ts=15360 units=30 first=0 last=29696"
  expect "compressed st=5 oti=64 ts=16000 units=32 first=0 last=31744"
  $FF -i "$DIR/hint.3gp" -map 0:v -c copy -f data "$DIR/hint.ref.m4v"
  same "$DIR/hint.m4v" "$DIR/hint.ref.m4v"
fi

if [ $failed -ne 0 ]; then
  exit 1
fi
echo "import check: all match"
