#!/usr/bin/env bash
# Live RTP broadcasts from the virtual capture devices to 127.0.0.1, each
# received by a listener started before qmkcli and stopped after it:
#  1. H.264 + AMR-NB, read by rtp_live_receiver: sequence numbers, RTP
#     timestamps against the frames carried, media time of both streams
#     against the job's duration, sender reports that map RTP time alike
#     from the first on, first packets of both streams together.
#  2. H.264 + AAC (LATM), received by ffmpeg from the SDP file the job
#     writes (made by a short run first, so ffmpeg listens before the job):
#     audio at least 95 % of the job's duration, decoded without decoder
#     errors.
# Each job also writes its 3GPP file: the pictures received must be at least
# 95 % of the pictures captured (a loaded machine drops some at capture).
# Prints the received figures and "rtp live e2e: all checks passed", or
# "rtp live e2e: <check> failed" with exit status 1.
. "$(dirname "$0")/../../../../tools/demo/common.sh" || exit 2
ROOT=$(cd "$HERE/../../../.." && pwd)
BIN=${QM_BIN_DIR:-$ROOT/build/bin}
SECONDS_LIVE=${RTP_LIVE_SECONDS:-8}
MIN_SHARE=${RTP_LIVE_MIN_SHARE:-0.95}
mkdir -p "$DIR"
printf 'capture.testDevices=true\n' > "$DIR/capture.cfg"

fail() {
  echo "rtp live e2e: $1 failed"
  exit 1
}

# job file in this folder, port, SDP path, 3GPP file -> DIR/<name>.xml
make_job() {
  sed -e "s#@PORT@#$2#" -e "s#@SDP@#$3#" -e "s#@FILE@#$4#" "$HERE/data/$1" > "$DIR/${1}"
}

# The pictures of the job's own file.
file_pictures() {
  ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$1"
}

# received, captured: at least the share of the pictures captured, no more.
check_pictures() {
  echo "$1 pictures received of $2 captured"
  awk -v r="$1" -v c="$2" -v s="$MIN_SHARE" 'BEGIN{exit !(c > 0 && r >= s * c && r <= c)}'
}

run_job() {  # job path, seconds, log
  timeout $(( $2 + 60 )) env MPEG4_CONFIG="$DIR/capture.cfg" "$BIN/qmkcli" -j "$1" -d "00:00:00:$(printf %02d "$2")" > "$3" 2>&1
}

# 1. H.264 + AMR-NB to our own receiver, on ports it found free: the job
# sends video to the first pair and audio to the next.
rm -f "$DIR/rx_amr.txt"
"$BIN/rtp_live_receiver" --seconds $(( SECONDS_LIVE + 40 )) --expect "$SECONDS_LIVE" --h264 0 --amr 0 \
  --min-share "$MIN_SHARE" > "$DIR/rx_amr.txt" 2>&1 &
RX=$!
for _ in $(seq 100); do
  grep -q '^listening' "$DIR/rx_amr.txt" 2>/dev/null && break
  sleep 0.05
done
PORT=$(awk '/^listening/{print $2}' "$DIR/rx_amr.txt")
[ -n "$PORT" ] || { kill "$RX" 2>/dev/null; fail "receiver start"; }
rm -f "$DIR/amr.3gp"
make_job live_h264_amrnb.xml "$PORT" "$DIR/amr.sdp" "$DIR/amr.3gp"
echo "qmkcli -j live_h264_amrnb.xml -d $SECONDS_LIVE (rtp to 127.0.0.1:$PORT)"
run_job "$DIR/live_h264_amrnb.xml" "$SECONDS_LIVE" "$DIR/amr.log"
status=$?
wait "$RX"
rx_status=$?
grep -v '^listening' "$DIR/rx_amr.txt"
[ $status -eq 0 ] || fail "AMR-NB broadcast exit status ($status)"
tr '\r' '\n' < "$DIR/amr.log" | grep -qx 'Encoding done.' || fail "AMR-NB broadcast Encoding done line"
grep -q "^m=video $PORT " "$DIR/amr.sdp" || fail "AMR-NB SDP video port"
grep -q 'a=rtpmap:[0-9]* AMR/8000' "$DIR/amr.sdp" || fail "AMR-NB SDP"
[ $rx_status -eq 0 ] || fail "AMR-NB broadcast reception"
received=$(awk -F'pictures ' '/^h264:/{split($2, a, ","); print a[1]}' "$DIR/rx_amr.txt")
check_pictures "$received" "$(file_pictures "$DIR/amr.3gp")" || fail "AMR-NB broadcast picture count"

# 2. H.264 + AAC LATM to ffmpeg, from the SDP file.
PORT=$("$BIN/rtp_live_receiver" --free-base) || fail "free port search"
SDP="$DIR/latm.sdp"
rm -f "$SDP" "$DIR/latm.mkv"
make_job live_h264_latm.xml "$PORT" "$SDP" "$DIR/latm_sdp.3gp"
run_job "$DIR/live_h264_latm.xml" 1 "$DIR/latm_sdp.log" || fail "SDP run exit status"
grep -q 'a=rtpmap:[0-9]* MP4A-LATM/' "$SDP" || fail "LATM SDP"
grep -q 'a=rtpmap:[0-9]* H264/90000' "$SDP" || fail "H.264 SDP"
# The SDP run's last packets are gone before ffmpeg binds the ports.
sleep 1
cp "$SDP" "$DIR/latm_listen.sdp"
rm -f "$DIR/latm.3gp"
make_job live_h264_latm.xml "$PORT" "$SDP" "$DIR/latm.3gp"
timeout $(( SECONDS_LIVE + 60 )) ffmpeg -nostdin -v error -protocol_whitelist file,udp,rtp \
  -i "$DIR/latm_listen.sdp" -map 0 -c copy -f matroska -y "$DIR/latm.mkv" > "$DIR/ffmpeg_rx.log" 2>&1 &
FF=$!
sleep 1
echo "qmkcli -j live_h264_latm.xml -d $SECONDS_LIVE (rtp to 127.0.0.1:$PORT, ffmpeg from the SDP)"
run_job "$DIR/live_h264_latm.xml" "$SECONDS_LIVE" "$DIR/latm.log"
status=$?
# ffmpeg ends at the BYEs; a moment more, then it is told to stop.
for _ in $(seq 60); do
  kill -0 "$FF" 2>/dev/null || break
  sleep 0.05
done
kill -INT "$FF" 2>/dev/null
wait "$FF"
[ $status -eq 0 ] || fail "LATM broadcast exit status ($status)"
[ -s "$DIR/latm.mkv" ] || fail "ffmpeg reception"
counts=$(ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames,sample_rate -of csv=p=0 "$DIR/latm.mkv")
echo "$counts"
pictures=$(echo "$counts" | awk -F, '$1=="h264"{print $2}')
audio_rate=$(echo "$counts" | awk -F, '$1=="aac"||$1=="aac_latm"{print $2}')
audio_frames=$(echo "$counts" | awk -F, '$1=="aac"||$1=="aac_latm"{print $3}')
[ -n "$pictures" ] && [ -n "$audio_frames" ] || fail "received streams"
audio_seconds=$(awk -v n="$audio_frames" -v r="$audio_rate" 'BEGIN{printf "%.3f", n * 1024 / r}')
echo "ffmpeg received $pictures pictures and $audio_seconds s of audio of a $SECONDS_LIVE s job"
check_pictures "$pictures" "$(file_pictures "$DIR/latm.3gp")" || fail "LATM broadcast picture count"
awk -v a="$audio_seconds" -v d="$SECONDS_LIVE" -v s="$MIN_SHARE" 'BEGIN{exit !(a >= s * d && a <= d + 0.5)}' ||
  fail "LATM broadcast audio duration ($audio_seconds)"
# Decoded from the first picture on (the listener was there before the
# first packet): the decoders report nothing.
ffmpeg -nostdin -v error -i "$DIR/latm.mkv" -f null - > "$DIR/decode.log" 2>&1 || fail "decoding the reception"
if grep -E '^\[(h264|aac|aac_latm) @' "$DIR/decode.log"; then
  fail "decoding without errors"
fi
echo "rtp live e2e: all checks passed"
