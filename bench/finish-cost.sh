#!/usr/bin/env bash
# The stop-time cost of finishing a long recording: a fragmented MPEG-4 the
# size of a MINUTES-long recording (1080x1920 30 fps H.264 at 5 Mbit/s + AAC,
# a fragment at every key frame and every tenth of a second, as the recorder
# writes it) is rewritten with the index in front, by Kestrel's finisher and
# by FFmpeg's remux (`-c copy -movflags +faststart`), one after the other.
#   bench/finish-cost.sh [MINUTES=10]
# Environment: BUILD_DIR (default: build/ next to this script's folder).
# Needs about 2.5 times the movie's size free in /tmp (about 1 GB for 10 minutes).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/../build}"
minutes="${1:-10}"
work="$(mktemp -d /tmp/kestrel-finish-XXXXXX)"
trap 'rm -rf "$work"' EXIT

echo "== making a ${minutes}-minute fragmented movie"
# Twenty seconds encoded once, then repeated by stream copy to the full length.
ffmpeg -v error -f lavfi -i "testsrc2=size=1080x1920:rate=30,format=nv12" -f lavfi -i "sine=f=440:r=48000" \
  -t 20 -c:v libx264 -preset ultrafast -b:v 5M -maxrate 10M -bufsize 10M -g 60 -pix_fmt yuv420p \
  -c:a aac -b:a 128k -ac 1 "$work/clip.mp4"
loops=$(( minutes * 3 - 1 ))
ffmpeg -v error -stream_loop "$loops" -i "$work/clip.mp4" -c copy \
  -movflags frag_keyframe+empty_moov+default_base_moof -frag_duration 100000 "$work/recording.mp4"
ls -l "$work/recording.mp4" | awk '{printf "  %.0f MB\n", $5/1e6}'

echo "== Kestrel"
"$build/bench/bench_finish_movie" "$work/recording.mp4"

echo "== FFmpeg (ffmpeg -c copy -movflags +faststart)"
sync
/usr/bin/time -f "finishing took %e s wall, %U+%S s CPU, peak %M KB" \
  ffmpeg -v error -i "$work/recording.mp4" -map 0 -c copy -movflags +faststart "$work/ffmpeg.mp4"
