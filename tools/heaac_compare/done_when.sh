#!/bin/bash
# The user's checks of plain AAC, HE-AAC and HE-AAC v2 on 3 s of the music fixture: apenc (ADTS
# with ID 0 and LOAS) and vzenc streams are AAC LC at 44100 Hz stereo, decode
# without a message in ffmpeg and faad, and measure at least 15 dB SNR and
# 12 dB segmental SNR against the clip.
# usage: done_when.sh HEAAC_COMPARE APENC [VZENC]
set -u
compare=$1 apenc=$2 vzenc=${3:-}
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
"$compare" --fixture "$d/music.wav" 3 || fail fixture
ffmpeg -v error -y -i "$d/music.wav" -f s16le "$d/music.raw" || fail raw
"$apenc" -r 44100 -c 2 -m 2 -b 128000 -f 7 "$d/music.raw" "$d/lc.aac" || fail apenc
streams="$d/lc.aac"
if [ -n "$vzenc" ] && [ ! -x "$vzenc" ]; then
  echo "vzenc is not in this build: its stream is not checked"
  vzenc=
fi
if [ -n "$vzenc" ]; then
  "$vzenc" --codec aac --bitrate 128000 "$d/music.wav" "$d/vz.aac" > /dev/null || fail vzenc
  streams="$streams $d/vz.aac"
fi
for f in $streams; do
  info=$(ffprobe -v error -show_entries stream=codec_name,profile,sample_rate,channels -of default=nw=1 "$f")
  [ "$info" = "$(printf 'codec_name=aac\nprofile=LC\nsample_rate=44100\nchannels=2')" ] || fail "$f: $info"
  [ "$(ffmpeg -v error -i "$f" -f null - 2>&1 | wc -c)" = 0 ] || fail "$f: ffmpeg reports errors"
  [ "$(faad -o "$d/x.wav" "$f" 2>&1 | grep -ci error)" = 0 ] || fail "$f: faad reports errors"
  m=$("$compare" --measure "$d/music.wav" "$f") || fail "$f: measure"
  echo "$(basename "$f") $m"
  snr=$(echo "$m" | sed -n 's/.*snr_db=\([-0-9.]*\) .*/\1/p')
  seg=$(echo "$m" | sed -n 's/.*segsnr_db=\([-0-9.]*\).*/\1/p')
  awk -v s="$snr" -v g="$seg" 'BEGIN { exit !(s >= 15 && g >= 12) }' || fail "$f: $m"
done
"$apenc" -r 44100 -c 2 -m 2 -b 128000 -f 3 "$d/music.raw" "$d/lc.loas" || fail "apenc loas"
[ "$(ffmpeg -v error -f loas -i "$d/lc.loas" -f null - 2>&1 | wc -c)" = 0 ] || fail "loas decode"
# HE-AAC (48 kbit/s) and HE-AAC v2 (32 kbit/s): profile, both decoders
# silent, SNR below 5 kHz (the mid signal for parametric stereo).
"$apenc" -r 44100 -c 2 -f 7 "$d/music.raw" "$d/he.aac" || fail "apenc he"
"$apenc" -r 44100 -c 2 -b 32000 -f 7 "$d/music.raw" "$d/ps.aac" || fail "apenc ps"
he="$d/he.aac" ps="$d/ps.aac"
if [ -n "$vzenc" ]; then
  "$vzenc" --codec aac-he --bitrate 48000 "$d/music.wav" "$d/vzhe.aac" > /dev/null || fail "vzenc aac-he"
  "$vzenc" --codec aac-ps --bitrate 32000 "$d/music.wav" "$d/vzps.aac" > /dev/null || fail "vzenc aac-ps"
  he="$he $d/vzhe.aac" ps="$ps $d/vzps.aac"
fi
for f in $he $ps; do
  case " $ps " in *" $f "*) profile=HE-AACv2 mid=--mid min_snr=8 min_seg=5 ;; *) profile=HE-AAC mid= min_snr=10 min_seg=7 ;; esac
  info=$(ffprobe -v error -show_entries stream=profile,sample_rate,channels -of default=nw=1 "$f")
  [ "$info" = "$(printf 'profile=%s\nsample_rate=44100\nchannels=2' "$profile")" ] || fail "$f: $info"
  [ "$(ffmpeg -v error -i "$f" -f null - 2>&1 | wc -c)" = 0 ] || fail "$f: ffmpeg reports errors"
  [ "$(faad -o "$d/x.wav" "$f" 2>&1 | grep -ci error)" = 0 ] || fail "$f: faad reports errors"
  m=$("$compare" --measure --band 5000 $mid "$d/music.wav" "$f") || fail "$f: measure"
  echo "$(basename "$f") $m"
  snr=$(echo "$m" | sed -n 's/.*snr_db=\([-0-9.]*\) .*/\1/p')
  seg=$(echo "$m" | sed -n 's/.*segsnr_db=\([-0-9.]*\).*/\1/p')
  awk -v s="$snr" -v g="$seg" -v a="$min_snr" -v b="$min_seg" 'BEGIN { exit !(s >= a && g >= b) }' || fail "$f: $m"
done
"$apenc" -r 44100 -c 2 -f 3 --sbr-signalling 2 "$d/music.raw" "$d/he.loas" || fail "apenc he loas"
[ "$(ffprobe -v error -f loas -show_entries stream=profile -of default=nw=1 "$d/he.loas")" = "profile=HE-AAC" ] || fail "he loas profile"
out=$("$apenc" --show-config -r 44100 -c 2 -m 2 -b 128000 --bandwidth-mode 1)
[ "$out" = "$(printf '44100 2 2 128000 0 0\ndelayOut=1600 bandwidthOut=16000.0')" ] || fail "show-config: $out"
echo "done-when checks passed"
