#!/usr/bin/env bash
# MPEG-4 Visual with B pictures from the virtual capture devices (the 3GPP
# release-5 job, 15 pictures a second, AMR-NB):
#  1. one, two and three B pictures (the middle one with quarter samples and
#     GMC), 10 s to a file: exit status 0, "Encoding done.", at least the
#     share of the 150 pictures, both tracks within 100 ms of 10 s, decoded
#     without an error;
#  2. two B pictures live over RTP, received by ffmpeg from the SDP file the
#     job writes (made by a short run first, so ffmpeg listens before the
#     job): at least the share of the pictures of the job's own file, shown
#     in order, the sound's duration with them.
# Prints the figures and "mpeg4 b live e2e: all checks passed", or
# "mpeg4 b live e2e: <check> failed" with exit status 1.
. "$(dirname "$0")/../../../../tools/demo/common.sh" || exit 2
ROOT=$(cd "$HERE/../../../.." && pwd)
BIN=${QM_BIN_DIR:-$ROOT/build/bin}
SECONDS_LIVE=10
RATE=15
# A live run drops the pictures a starved processor cannot code in time:
# 68 to 83 % of them came out beside stress-ng --cpu 16 and ctest -j8
# (fewest with quarter samples and GMC). The fault this guards against let
# 2 to 6 % through.
MIN_SHARE=${MPEG4_LIVE_MIN_SHARE:-0.4}
mkdir -p "$DIR"
printf 'capture.testDevices=true\n' > "$DIR/capture.cfg"

fail() {
  echo "mpeg4 b live e2e: $1 failed"
  exit 1
}

# B pictures, quarter samples and GMC (true/false), port, SDP, file, job
# path; no port: the job writes its file only.
make_job() {
  local drop=cat
  [ -n "$3" ] || drop="sed /<broadcastOutput/,/<\/broadcastOutput>/d"
  sed -e "s#@B@#$1#" -e "s#@TOOLS@#$2#" -e "s#@PORT@#$3#" -e "s#@SDP@#$4#" -e "s#@FILE@#$5#" \
    "$HERE/data/live_mpeg4_b_amrnb.xml" | $drop > "$6"
}

run_job() {  # job path, seconds, log
  timeout $(( $2 + 60 )) env MPEG4_CONFIG="$DIR/capture.cfg" "$BIN/qmkcli" -j "$1" -d "00:00:00:$(printf %02d "$2")" > "$3" 2>&1
}

pictures_of() {
  ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$1"
}

# The video track's duration (s): a file with composition offsets gives its
# packets ffprobe's guess of a duration.
video_end() {
  ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 "$1"
}

# The end of the stream's last packet (s).
track_end() {
  ffprobe -v error -select_streams "$2" -show_entries packet=pts_time,duration_time -of csv=p=0 "$1" |
    awk -F, 'BEGIN{e=0} {if ($1 + $2 > e) e = $1 + $2} END{printf "%.3f", e}'
}

# 1. To a file.
for setting in "1 false" "2 true" "3 false"; do
  set -- $setting
  name="b$1"
  make_job "$1" "$2" "" "" "$DIR/$name.3gp" "$DIR/$name.xml"
  rm -f "$DIR/$name.3gp"
  run_job "$DIR/$name.xml" "$SECONDS_LIVE" "$DIR/$name.log"
  status=$?
  [ $status -eq 0 ] || { cat "$DIR/$name.log"; fail "$1 B exit status ($status)"; }
  tr '\r' '\n' < "$DIR/$name.log" | grep -qx 'Encoding done.' || fail "$1 B Encoding done line"
  pictures=$(pictures_of "$DIR/$name.3gp")
  video=$(video_end "$DIR/$name.3gp")
  audio=$(track_end "$DIR/$name.3gp" a:0)
  echo "$1 B (quarter samples and GMC $2): $pictures pictures, video to $video s, sound to $audio s"
  awk -v n="$pictures" -v s="$MIN_SHARE" -v r=$RATE -v d=$SECONDS_LIVE 'BEGIN{exit !(n >= s * r * d && n <= r * d + 1)}' ||
    fail "$1 B picture count"
  awk -v v="$video" -v a="$audio" -v d=$SECONDS_LIVE 'BEGIN{exit !(v - d < 0.1 && d - v < 0.1 && a - d < 0.1 && d - a < 0.1)}' ||
    fail "$1 B track ends"
  errors=$(ffmpeg -nostdin -v error -i "$DIR/$name.3gp" -f null - 2>&1)
  [ -z "$errors" ] || { echo "$errors"; fail "$1 B decoding"; }
done

# 2. Over RTP to ffmpeg, from the SDP file.
PORT=$("$BIN/rtp_live_receiver" --free-base) || fail "free port search"
SDP="$DIR/rtp.sdp"
rm -f "$SDP" "$DIR/rtp.nut"
make_job 2 true "$PORT" "$SDP" "$DIR/rtp_sdp.3gp" "$DIR/rtp.xml"
run_job "$DIR/rtp.xml" 1 "$DIR/rtp_sdp.log" || fail "SDP run exit status"
grep -q 'a=rtpmap:[0-9]* MP4V-ES/90000' "$SDP" || fail "MP4V-ES SDP"
grep -q 'a=rtpmap:[0-9]* AMR/8000' "$SDP" || fail "AMR SDP"
# The SDP run's last packets are gone before ffmpeg binds the ports.
sleep 1
cp "$SDP" "$DIR/rtp_listen.sdp"
make_job 2 true "$PORT" "$SDP" "$DIR/rtp.3gp" "$DIR/rtp.xml"
rm -f "$DIR/rtp.3gp"
# Decoded as they come: the RTP timestamps are the pictures' presentation
# times, and a copy without decoding times would not be written.
timeout $(( SECONDS_LIVE + 60 )) ffmpeg -nostdin -v error -protocol_whitelist file,udp,rtp \
  -i "$DIR/rtp_listen.sdp" -map 0 -fps_mode passthrough -c:v rawvideo -c:a pcm_s16le -f nut -y "$DIR/rtp.nut" \
  > "$DIR/ffmpeg_rx.log" 2>&1 &
FF=$!
sleep 1
run_job "$DIR/rtp.xml" "$SECONDS_LIVE" "$DIR/rtp.log"
status=$?
# ffmpeg ends at the BYEs; a moment more, then it is told to stop.
for _ in $(seq 60); do
  kill -0 "$FF" 2>/dev/null || break
  sleep 0.05
done
kill -INT "$FF" 2>/dev/null
wait "$FF"
[ $status -eq 0 ] || { cat "$DIR/rtp.log"; fail "broadcast exit status ($status)"; }
[ -s "$DIR/rtp.nut" ] || fail "ffmpeg reception"
if grep -E '^\[(mpeg4|amrnb) @' "$DIR/ffmpeg_rx.log"; then
  fail "decoding the reception without errors"
fi
sent=$(pictures_of "$DIR/rtp.3gp")
received=$(pictures_of "$DIR/rtp.nut")
sound=$(track_end "$DIR/rtp.nut" a:0)
first_sound=$(ffprobe -v error -select_streams a:0 -show_entries packet=pts_time -of csv=p=0 "$DIR/rtp.nut" | head -1)
echo "ffmpeg received $received of $sent pictures and sound to $sound s (from $first_sound s) of a $SECONDS_LIVE s job"
awk -v r="$received" -v c="$sent" -v s="$MIN_SHARE" 'BEGIN{exit !(c > 0 && r >= s * c && r <= c)}' ||
  fail "broadcast picture count"
awk -v e="$sound" -v f="$first_sound" -v d=$SECONDS_LIVE -v s="$MIN_SHARE" 'BEGIN{exit !(e - f >= s * d && e - f <= d + 0.5)}' ||
  fail "broadcast sound duration"
# Shown in order: the decoded pictures' times rise.
ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0 "$DIR/rtp.nut" |
  awk 'NR > 1 && $1 <= last {bad = 1} {last = $1} END{exit bad}' || fail "pictures in order"
echo "mpeg4 b live e2e: all checks passed"
