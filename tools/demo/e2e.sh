#!/usr/bin/env bash
# The first real job from input to 3GPP file: makes the demo clip in DIR,
# encodes it with qmkcli and checks DIR/out.3gp with ffprobe and ffmpeg.
# Then captures from the virtual test devices (e2e_capture.xml, devices by
# name): 2 s with -d 2, and an unlimited run stopped by SIGINT after 3 s.
# Prints qmkcli's lines, the stream lines and "e2e: all checks passed", or
# "e2e: <check> failed" with exit status 1.
. "$(dirname "$0")/common.sh" || exit 2
ROOT=$(cd "$HERE/../.." && pwd)
BIN=${QM_BIN_DIR:-$ROOT/build/bin}

# One row per job, fields separated by '|': job file (in this folder, or a
# shipped default as defaults/NAME.xml), input file in DIR, configuration
# lines (';' between them, none: the defaults), the expected stream lines,
# the least and most pictures, the audio duration range in seconds, the raw
# picture file (in DIR) the PSNR is measured against (none: not measured),
# the PSNR that must be reached, as component:dB (average or y), and "sync"
# where the decoded audio must start within 2 ms of the input's (cross-
# correlation) and be as long within one coded frame.
JOBS=(
  "e2e_h264_amrnb.xml|clip.hdr||h264,176,144|amr_nb,8000,1|95|1000|3.9|4.1|clip.yuv|average:30"
  "e2e_import.xml|clip.mkv|directshow3=true|h264,176,144|amr_nb,8000,1|50|50|1.9|2.1|"
  "e2e_import.xml|clip.mkv|directshow3=false|h264,176,144|amr_nb,8000,1|50|50|1.9|2.1|"
  "e2e_import.xml|clip.mp4|importAll=DirectShow;directshow3=true|h264,176,144|amr_nb,8000,1|50|50|1.9|2.1|clip.mp4.yuv|y:35"
  "e2e_import.xml|clip.mp4|importAll=DirectShow;directshow3=false|h264,176,144|amr_nb,8000,1|50|50|1.9|2.1|clip.mp4.yuv|y:35"
  "defaults/3gppr6_singlerate.xml|film.mp4||h264,176,144|aac,24000,2|55|61|3.95|4.1|||sync"
  "defaults/3gppr6_singlerate.xml|00001.MTS||h264,176,144|aac,24000,2|55|61|3.95|4.1|||sync"
  "defaults/3gppr6_singlerate.xml|wrapped.ts||h264,176,144|aac,24000,2|55|61|3.95|4.1|||sync"
)

fail() {
  echo "e2e: $1 failed"
  exit 1
}

"$HERE/make_clip.sh" "$DIR" || fail "make_clip"
# The clips the DirectShow import rows read, as dshow_check.sh makes them.
FF="ffmpeg -v error -y"
$FF -f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2 "$DIR/clip.mp4" || fail "clip.mp4"
$FF -f lavfi -i testsrc2=size=102x76:rate=25 -f lavfi -i sine=frequency=500:sample_rate=48000 -t 2 \
  -c:v libvpx -c:a libvorbis -ac 2 "$DIR/clip.mkv" || fail "clip.mkv"
# Moving pictures with noise bursts of irregular length and spacing: the
# audio's cross-correlation with its coded copy has one sharp peak.
$FF -f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i color=c=red:size=24x24:rate=25 \
  -f lavfi -i anoisesrc=color=white:amplitude=0.5:seed=7:sample_rate=48000 \
  -f lavfi -i "aevalsrc=gt(sin(2*PI*0.71*t)+sin(2*PI*1.13*t+1)\,1.1):s=48000" \
  -filter_complex "[0:v][1:v]overlay=x='mod(t*97\,150)':y='mod(t*53\,120)'[v];[2:a][3:a]amultiply,aformat=channel_layouts=stereo[a]" \
  -map "[v]" -map "[a]" -t 4 -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 192k "$DIR/film.mp4" || fail "film.mp4"
# The same as a camcorder writes it: an MPEG-TS whose streams begin 2.8 s
# into their clock, the sound AC-3 5.1 with most of it in the centre. The
# job keeps the sound on the pictures and mixes every channel into stereo.
$FF -f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i color=c=red:size=24x24:rate=25 \
  -f lavfi -i anoisesrc=color=white:amplitude=0.5:seed=7:sample_rate=48000 \
  -f lavfi -i "aevalsrc=gt(sin(2*PI*0.71*t)+sin(2*PI*1.13*t+1)\,1.1):s=48000" \
  -filter_complex "[0:v][1:v]overlay=x='mod(t*97\,150)':y='mod(t*53\,120)'[v];[2:a][3:a]amultiply,pan=5.1|c0=0.3*c0|c1=0.3*c0|c2=c0|c3=0*c0|c4=0.3*c0|c5=0.3*c0[a]" \
  -map "[v]" -map "[a]" -t 4 -c:v libx264 -pix_fmt yuv420p -c:a ac3 -b:a 384k -output_ts_offset 1.4 -f mpegts \
  "$DIR/00001.MTS" || fail "00001.MTS"
# A broadcast recording whose 33-bit clock (26.5 hours) wraps 1.6 s in:
# the job reads it whole, on one time line, the sound on the pictures.
$FF -f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i color=c=red:size=24x24:rate=25 \
  -f lavfi -i anoisesrc=color=white:amplitude=0.5:seed=7:sample_rate=48000 \
  -f lavfi -i "aevalsrc=gt(sin(2*PI*0.71*t)+sin(2*PI*1.13*t+1)\,1.1):s=48000" \
  -filter_complex "[0:v][1:v]overlay=x='mod(t*97\,150)':y='mod(t*53\,120)'[v];[2:a][3:a]amultiply,aformat=channel_layouts=stereo[a]" \
  -map "[v]" -map "[a]" -t 4 -c:v libx264 -pix_fmt yuv420p -c:a mp2 -b:a 192k -output_ts_offset 95442.1 -f mpegts \
  "$DIR/wrapped.ts" || fail "wrapped.ts"
# What the imported pictures are measured against: ffmpeg's own decode.
$FF -i "$DIR/clip.mp4" -map 0:v:0 -f rawvideo -pix_fmt yuv420p "$DIR/clip.mp4.yuv" || fail "clip.mp4.yuv"

for row in "${JOBS[@]}"; do
  IFS='|' read -r job input config expected_video expected_audio pmin pmax dmin dmax reference least sync <<<"$row"
  OUT="$DIR/out.3gp"
  rm -f "$OUT"
  envs=()
  if [ -n "$config" ]; then
    tr ';' '\n' <<<"$config" > "$DIR/e2e.cfg"
    envs=(MPEG4_CONFIG="$DIR/e2e.cfg")
    echo "($config)"
  fi
  jobfile=$HERE/$job
  shown=tools/demo/$job
  if [[ $job == defaults/* ]]; then
    jobfile=$BIN/$job
    shown=build/bin/$job
  fi
  echo "qmkcli -j $shown -i $DIR/$input -o $OUT -batch"
  log=$(env "${envs[@]}" "$BIN/qmkcli" -j "$jobfile" -i "$DIR/$input" -o "$OUT" -batch 2>&1)
  status=$?
  # qmkcli's lines in order, each run of progress lines shown as its first
  # and last line with their count.
  echo "$log" | awk '
    /^\[batch\]progress=/ { if (!n) first = $0; last = $0; n++; next }
    { flush(); print }
    END { flush() }
    function flush() {
      if (n == 1) print first
      else if (n > 1) print first " ... " last " (" n " lines)"
      n = 0
    }'
  [ $status -eq 0 ] || fail "qmkcli exit status"
  echo "$log" | grep -qx 'Encoding started...' || fail "Encoding started line"
  echo "$log" | grep -q '^\[batch\]progress=' || fail "progress lines"
  echo "$log" | grep -qx 'Encoding done.' || fail "Encoding done line"
  [ -s "$OUT" ] || fail "output file"

  streams=$(ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,channels -of csv=p=0 "$OUT")
  echo "$streams"
  echo "$streams" | grep -qx "$expected_video" || fail "video stream line"
  echo "$streams" | grep -qx "$expected_audio" || fail "audio stream line"

  brands=$(ffprobe -v error -show_entries format_tags=major_brand,compatible_brands -of default=nw=1 "$OUT")
  echo "$brands" | grep -qx 'TAG:major_brand=3gp6' || fail "major brand (ffprobe: '$brands')"
  echo "$brands" | grep -qx 'TAG:compatible_brands=3gp6avc1isom' || fail "compatible brands (ffprobe: '$brands')"

  decode=$(ffmpeg -v error -i "$OUT" -f null - 2>&1)
  [ $? -eq 0 ] && [ -z "$decode" ] || fail "ffmpeg decode"

  counts=$(ffprobe -v error -count_frames -show_entries stream=codec_type,duration,nb_read_frames -of csv=p=0 "$OUT")
  pictures=$(echo "$counts" | awk -F, '$1=="video"{print $3}')
  audio_duration=$(echo "$counts" | awk -F, '$1=="audio"{print $2}')
  echo "pictures: $pictures, audio duration: $audio_duration"
  [ -n "$pictures" ] && [ "$pictures" -ge "$pmin" ] && [ "$pictures" -le "$pmax" ] || fail "picture count ($pictures)"
  awk -v d="$audio_duration" -v a="$dmin" -v b="$dmax" 'BEGIN{exit !(d >= a && d <= b)}' ||
    fail "audio duration ($audio_duration)"

  if [ "$sync" = sync ]; then
    # The coder's priming is skipped by the edit list; its last frame may
    # run past the input's end by less than a frame.
    rate=$(echo "$expected_audio" | cut -d, -f2)
    measured=$("$BIN/audiooffset" "$DIR/$input" "$OUT") || fail "audiooffset"
    echo "audio sync: $measured"
    offset=$(echo "$measured" | sed -n 's/.*offset_ms=\([-0-9.]*\).*/\1/p')
    awk -v o="$offset" 'BEGIN{exit !(o != "" && o >= -2 && o <= 2)}' || fail "audio offset ($offset ms)"
    echo "$measured" | awk -v r="$rate" '{
        for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
        d = v["coded_s"] - v["reference_s"]; if (d < 0) d = -d
        exit !(r > 0 && d < 1024 / r) }' || fail "decoded audio length"
  fi

  [ -n "$reference" ] || continue
  component=${least%%:*}
  psnr=$(ffmpeg -hide_banner -i "$OUT" -s 176x144 -f rawvideo -pix_fmt yuv420p -r 25 -i "$DIR/$reference" \
    -lavfi "[0:v][1:v]psnr" -f null - 2>&1 | grep -o "PSNR .*" | grep -o " $component:[0-9.]*" | head -1 | cut -d: -f2)
  echo "psnr $component: $psnr"
  awk -v p="$psnr" -v m="${least#*:}" 'BEGIN{exit !(p != "" && p >= m)}' || fail "psnr"
done

# Capture from the test devices.
printf 'capture.testDevices=true\n' > "$DIR/capture.cfg"
OUT="$DIR/cap.3gp"
rm -f "$OUT"
echo "(capture.testDevices=true)"
echo "qmkcli -j tools/demo/e2e_capture.xml -d 2 -o $OUT"
log=$(MPEG4_CONFIG="$DIR/capture.cfg" "$BIN/qmkcli" -j "$HERE/e2e_capture.xml" -d 2 -o "$OUT" 2>&1)
status=$?
echo "$log" | tr '\r' '\n' | grep -v '^Encoding: ' | grep -v '^ *$'
[ $status -eq 0 ] || fail "capture exit status"
echo "$log" | tr '\r' '\n' | grep -qx 'Encoding done.' || fail "capture Encoding done line"
counts=$(ffprobe -v error -count_frames -show_entries stream=codec_type,duration,nb_read_frames -of csv=p=0 "$OUT")
pictures=$(echo "$counts" | awk -F, '$1=="video"{print $3}')
audio_duration=$(echo "$counts" | awk -F, '$1=="audio"{print $2}')
echo "pictures: $pictures, audio duration: $audio_duration"
# A loaded machine drops live pictures, never adds any; an instrumented
# build drops more (its lowest count comes from the environment).
min_pictures=${E2E_CAPTURE_MIN_PICTURES:-47}
[ -n "$pictures" ] && [ "$pictures" -ge "$min_pictures" ] && [ "$pictures" -le 51 ] ||
  fail "capture picture count ($pictures)"
awk -v d="$audio_duration" 'BEGIN{exit !(d >= 1.9 && d <= 2.1)}' || fail "capture audio duration ($audio_duration)"

OUT="$DIR/cap_stop.3gp"
rm -f "$OUT"
echo "qmkcli -j tools/demo/e2e_capture.xml -o $OUT (SIGINT after 3 s)"
MPEG4_CONFIG="$DIR/capture.cfg" "$BIN/qmkcli" -j "$HERE/e2e_capture.xml" -o "$OUT" > "$DIR/cap_stop.log" 2>&1 &
pid=$!
sleep 3
kill -INT $pid
wait $pid
status=$?
tr '\r' '\n' < "$DIR/cap_stop.log" | grep -v '^Encoding: ' | grep -v '^ *$'
[ $status -eq 0 ] || fail "stopped capture exit status ($status)"
tr '\r' '\n' < "$DIR/cap_stop.log" | grep -qx 'Encoding stopped.' || fail "Encoding stopped line"
streams=$(ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,channels -of csv=p=0 "$OUT")
echo "$streams"
echo "$streams" | grep -q '^h264,176,144' || fail "stopped capture video stream"
echo "e2e: all checks passed"
