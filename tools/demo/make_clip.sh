#!/usr/bin/env bash
# Makes the demo clip in DIR: 100 frames of a 176x144 test pattern at 25
# frames per second as raw planar YUV 4:2:0 (clip.yuv) with its text header
# (clip.hdr), and 4 seconds of a 440 Hz tone (clip.wav).
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
DIR=$1
mkdir -p "$DIR"
ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 100 -pix_fmt yuv420p -f rawvideo "$DIR/clip.yuv"
ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 -ac 1 -c:a pcm_s16le "$DIR/clip.wav"
printf '%s\n' '% Color Format' 'YUV420' '% Image Size (NbRows,NbCols)' '144 176' '% Number of Fields' '1' \
  '% Number of Image' '100' '% Frame per second' '25' > "$DIR/clip.hdr"
