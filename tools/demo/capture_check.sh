#!/usr/bin/env bash
# Captures from the virtual devices with srcdump and compares what they
# deliver with ffmpeg's own output of the same sources: the test devices
# (testsrc2 and a 1 kHz sine), an ALSA PCM that plays a tone file (through
# a private HOME's .asoundrc), and a DV file read as a camcorder, full size
# and at quarter resolution. Ends with "capture check: all match", or exits 1.
. "$(dirname "$0")/common.sh" || exit 2
BIN=${QM_BIN_DIR:-$HERE/../../build/bin}
SRCDUMP=${SRCDUMP:-$BIN/srcdump}
QMKCLI=${QMKCLI:-$BIN/qmkcli}
FF="ffmpeg -v error -y"
failed=0
LAST_OUT=""
mkdir -p "$DIR" || exit 1

fail() {
  echo "capture check: $*"
  failed=1
}

# capture CONFIG V:A ARGS...: srcdump's capture run under the configuration
# file; prints the run and its report lines.
capture() {
  local config=$1 devices=$2
  shift 2
  echo "srcdump --capture $devices $*"
  local out
  if ! out=$(env MPEG4_CONFIG="$config" "$SRCDUMP" --capture "$devices" "$@" 2>/dev/null); then
    echo "$out" | grep '^srcdump' | sed 's/^/  /'
    fail "srcdump --capture $devices failed"
    LAST_OUT=""
    return 1
  fi
  echo "$out" | grep -E '^(video|audio) |^srcdump: done' | sed 's/^/  /'
  LAST_OUT=$out
}

expect() {
  grep -qxF "$1" <<<"$LAST_OUT" || fail "expected \"$1\""
}

# same FILE REFERENCE: FILE equals the start of REFERENCE, byte for byte.
same() {
  local size
  size=$(stat -c %s "$1" 2>/dev/null || echo 0)
  if [ "$size" -gt 0 ] && cmp -s -n "$size" "$1" "$2"; then
    echo "  $(basename "$1") matches ffmpeg ($size bytes)"
  else
    fail "$(basename "$1") differs from ffmpeg ($size bytes)"
  fi
}

# shifted FILE REFERENCE: FILE equals REFERENCE from some 4-byte frame
# within the first 1024, byte for byte to FILE's end.
shifted() {
  local at
  at=$(python3 - "$1" "$2" <<'PY'
import sys
a = open(sys.argv[1], 'rb').read()
r = open(sys.argv[2], 'rb').read()
for f in range(1024):
    if a and r[f * 4:f * 4 + len(a)] == a:
        print(f)
        break
PY
)
  if [ -n "$at" ]; then
    echo "  $(basename "$1") matches ffmpeg from sample frame $at ($(stat -c %s "$1") bytes)"
  else
    fail "$(basename "$1") differs from ffmpeg"
  fi
}

# index KIND NAME: the device's index in qmkcli -pd's KIND list ("Video"
# or "Audio"), under the environment given before the call.
index() {
  "$QMKCLI" -pd 2>/dev/null | awk -v kind="** $1 capture devices:" -v name="$2" '
    /^\*\* / { on = ($0 == kind) }
    on && index($0, "][" name "]") { sub(/^\t\[/, ""); sub(/\].*/, ""); print; exit }'
}

# 1. The test devices against testsrc2 and the sine.
printf 'capture.testDevices=true\n' > "$DIR/test.cfg"
capture "$DIR/test.cfg" 0:0 --duration 2 --ov "$DIR/v.yuv" --oa "$DIR/a.raw"
expect "video 320x240 pf=5 stride=320 fps=25.00 frames=50 first=0 last=19600000"
expect "audio 48000Hz ch=2 fmt=2 samples=96001 first=0 last=19840000"
expect "srcdump: done"
$FF -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 150 -pix_fmt yuv420p -f rawvideo "$DIR/testsrc2.yuv" || exit 1
$FF -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 3 -ac 2 -f s16le "$DIR/sine.raw" || exit 1
same "$DIR/v.yuv" "$DIR/testsrc2.yuv"
# The test audio device may begin a few samples into the sine (more often
# beside the video device or on a loaded machine): its frames are matched
# from where they begin.
shifted "$DIR/a.raw" "$DIR/sine.raw"
capture "$DIR/test.cfg" -1:0 --duration 1 --oa "$DIR/a1.raw"
expect "srcdump: done"
shifted "$DIR/a1.raw" "$DIR/sine.raw"
# Without a duration SIGINT ends the run, which still reports.
echo "srcdump --capture 0:0 (SIGINT after 3 s)"
out=$(timeout --preserve-status -s INT 3 env MPEG4_CONFIG="$DIR/test.cfg" "$SRCDUMP" --capture 0:0 \
  --ov "$DIR/v2.yuv" --oa "$DIR/a2.raw" 2>/dev/null)
status=$?
echo "$out" | sed 's/^/  /'
[ $status -eq 0 ] || fail "interrupted srcdump exit status $status"
[ "$(echo "$out" | tail -n 1)" = "srcdump: done" ] || fail "interrupted srcdump does not end with srcdump: done"
same "$DIR/v2.yuv" "$DIR/testsrc2.yuv"

# 2. An ALSA PCM that plays a tone file: no sound card, no kernel module.
mkdir -p "$DIR/home"
$FF -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=3 -ac 2 -f s16le "$DIR/tone.raw" || exit 1
cat > "$DIR/home/.asoundrc" <<ASOUND
pcm.qmtone { type file; slave.pcm "null"; file "/dev/null"; infile "$DIR/tone.raw"; format "raw"; hint { show on; description "Test tone source" } }
ASOUND
printf '\n' > "$DIR/none.cfg"
tone=$(HOME="$DIR/home" MPEG4_CONFIG="$DIR/none.cfg" index Audio "Test tone source")
if [ -z "$tone" ]; then
  fail "\"Test tone source\" is not listed"
else
  echo "alsa: \"Test tone source\" is audio device $tone"
  HOME="$DIR/home" capture "$DIR/none.cfg" "-1:$tone" --duration 1 --oa "$DIR/tone_capture.raw"
  expect "srcdump: done"
  # On a loaded machine the PCM may hand over its first frame before the
  # capture reads (seen one frame in): matched from where it begins.
  shifted "$DIR/tone_capture.raw" "$DIR/tone.raw"
fi

# 3. A DV file as a camcorder: pictures against ffmpeg's bgr24 decoding,
# full size and at quarter resolution, sound against its s16le.
$FF -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 3 -target pal-dv \
  "$DIR/fix.dv" || exit 1
printf 'capture.dvFile=%s\n' "$DIR/fix.dv" > "$DIR/dv.cfg"
dvv=$(MPEG4_CONFIG="$DIR/dv.cfg" index Video "DV File")
dva=$(MPEG4_CONFIG="$DIR/dv.cfg" index Audio "DV File (Audio)")
if [ -z "$dvv" ] || [ -z "$dva" ]; then
  fail "\"DV File\" is not listed as video and audio"
else
  echo "dv: \"DV File\" is video device $dvv, \"DV File (Audio)\" audio device $dva"
  # The stand-in's DV decoder converts with the BT.709 matrix the
  # programs' converters read back.
  scale="scale=in_color_matrix=bt709:flags=bicubic"
  $FF -i "$DIR/fix.dv" -frames:v 50 -vf "$scale" -f rawvideo -pix_fmt bgr24 "$DIR/dv_full.bgr" || exit 1
  $FF -lowres 2 -i "$DIR/fix.dv" -frames:v 50 -vf "$scale" -f rawvideo -pix_fmt bgr24 "$DIR/dv_quarter.bgr" ||
    exit 1
  $FF -i "$DIR/fix.dv" -f s16le -ac 2 "$DIR/dv.raw" || exit 1
  capture "$DIR/dv.cfg" "$dvv:$dva" --duration 2 --ov "$DIR/dv_full_capture.bgr" --oa "$DIR/dv_capture.raw"
  expect "srcdump: done"
  grep -q '^video 720x576 pf=2 ' <<<"$LAST_OUT" || fail "DV File full size is not 720x576 RGB24"
  same "$DIR/dv_full_capture.bgr" "$DIR/dv_full.bgr"
  same "$DIR/dv_capture.raw" "$DIR/dv.raw"
  capture "$DIR/dv.cfg" "$dvv:-1" --duration 2 --size 180x144 --ov "$DIR/dv_quarter_capture.bgr"
  grep -q '^video 180x144 pf=2 ' <<<"$LAST_OUT" || fail "DV File at quarter resolution is not 180x144 RGB24"
  same "$DIR/dv_quarter_capture.bgr" "$DIR/dv_quarter.bgr"
fi

if [ $failed -ne 0 ]; then
  exit 1
fi
echo "capture check: all match"
