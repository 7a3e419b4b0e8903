#!/usr/bin/env bash
# Imports ffmpeg-made clips through the DirectShow file-source library
# (directshow3, the default) and through the programs' own DirectShow
# importer (directshow3=false, one graph and two), and compares what srcdump
# writes with ffmpeg's own decoding of the same files. Ends with
# "dshow check: all match", or exits 1.
. "$(dirname "$0")/common.sh" || exit 2
SRCDUMP=${SRCDUMP:-$HERE/../../build/bin/srcdump}
FF="ffmpeg -v error -y"
failed=0
mkdir -p "$DIR" || exit 1

fail() {
  echo "dshow check: $*"
  failed=1
}

$FF -f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2 "$DIR/clip.mp4" || exit 1
$FF -f lavfi -i testsrc2=size=102x76:rate=25 -f lavfi -i sine=frequency=500:sample_rate=48000 -t 2 \
  -c:v libvpx -c:a libvorbis -ac 2 "$DIR/clip.mkv" || exit 1
$FF -f lavfi -i testsrc2=size=160x120:rate=10 -f lavfi -i sine=frequency=500:sample_rate=8000 -t 2 \
  -c:v mjpeg -c:a pcm_u8 "$DIR/clip.avi" || exit 1

# Configurations: the library, the importer with one graph and with two.
printf 'directshow3=true\n' > "$DIR/ds3.cfg"
printf 'directshow3=false\nonegraph=true\n' > "$DIR/one.cfg"
printf 'directshow3=false\nonegraph=false\n' > "$DIR/two.cfg"

# run CFG NAME ARGS...: runs srcdump and prints its report lines.
run() {
  local cfg=$1 name=$2
  shift 2
  echo "$name --import DirectShow ($cfg) $*"
  local out
  if ! out=$(MPEG4_CONFIG="$DIR/$cfg.cfg" "$SRCDUMP" -i "$DIR/$name" --import DirectShow "$@" 2>/dev/null); then
    echo "$out" | grep '^srcdump' | sed 's/^/  /'
    fail "$name ($cfg): srcdump failed"
    return 1
  fi
  echo "$out" | grep -E '^(video|audio) ' | sed 's/^/  /'
  LAST_OUT=$out
}

expect() {
  if ! grep -qE "^$1\$" <<<"$LAST_OUT"; then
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

# floats OURS REF KIND: the importer's floats are ffmpeg's samples (s16 or
# u8), then zeros to the end of the last frame.
floats() {
  if python3 - "$1" "$2" "$3" <<'PY'; then
import struct, sys
ours = open(sys.argv[1], 'rb').read()
ref = open(sys.argv[2], 'rb').read()
f = struct.unpack('<%df' % (len(ours) // 4), ours)
if sys.argv[3] == 's16':
    r = struct.unpack('<%dh' % (len(ref) // 2), ref)
else:
    r = [(b - 128) * 256 for b in ref]
ok = len(f) >= len(r) and all(a == b for a, b in zip(f, r)) and all(x == 0.0 for x in f[len(r):])
sys.exit(0 if ok else 1)
PY
    echo "  $(basename "$1") matches ffmpeg"
  else
    fail "$(basename "$1") differs from ffmpeg's decode"
  fi
}

LAST_OUT=
for clip in clip.mp4 clip.mkv clip.avi; do
  afmt=s16le
  [ $clip = clip.avi ] && afmt=u8
  $FF -i "$DIR/$clip" -map 0:v:0 -fps_mode passthrough -vf scale=in_color_matrix=bt709 -f rawvideo -pix_fmt bgr24 "$DIR/$clip.ref.bgr" || exit 1
  $FF -i "$DIR/$clip" -map 0:a:0 -f $afmt "$DIR/$clip.ref.pcm" || exit 1
  for cfg in ds3 one two; do
    if run $cfg $clip --ov "$DIR/$clip.$cfg.bgr" --oa "$DIR/$clip.$cfg.pcm"; then
      case $clip in
        clip.mp4)
          if [ $cfg = ds3 ]; then
            expect "video 176x144 pf=2 stride=-528 fps=25.00 frames=50 first=0 last=19600000"
            expect "audio 44100Hz ch=2 fmt=2 samples=89088 first=0 last=[0-9]+"
          else
            expect "video 176x144 pf=2 stride=528 fps=25.00 frames=50 first=0 last=19600000"
            expect "audio 44100Hz ch=2 fmt=3 samples=89088 first=0 last=[0-9]+"
          fi ;;
        clip.mkv)
          # The first picture, stamped 3 ms, is shown from the file's start.
          expect "video 102x76 pf=2 stride=-?308 fps=25.00 frames=50 first=0 last=19630000"
          if [ $cfg = ds3 ]; then
            expect "audio 48000Hz ch=2 fmt=2 samples=96832 first=30000 last=[0-9]+"
          else
            expect "audio 48000Hz ch=2 fmt=3 samples=[0-9]+ first=0 last=[0-9]+"
          fi ;;
        clip.avi)
          expect "video 160x120 pf=2 stride=-?480 fps=10.00 frames=20 first=0 last=19000000"
          if [ $cfg = ds3 ]; then
            expect "audio 8000Hz ch=1 fmt=1 samples=16000 first=0 last=[0-9]+"
          else
            expect "audio 8000Hz ch=1 fmt=3 samples=[0-9]+ first=0 last=[0-9]+"
          fi ;;
      esac
      same "$DIR/$clip.$cfg.bgr" "$DIR/$clip.ref.bgr"
      if [ $cfg = ds3 ]; then
        same "$DIR/$clip.$cfg.pcm" "$DIR/$clip.ref.pcm"
      else
        floats "$DIR/$clip.$cfg.pcm" "$DIR/$clip.ref.pcm" ${afmt%le}
      fi
    fi
  done
done

if [ $failed -ne 0 ]; then
  exit 1
fi
echo "dshow check: all match"
