#!/usr/bin/env bash
# What each step of the movie encoder's speed costs in picture quality.
# One clip (two moving 1080x1920 test scenes, the second in a window over the
# first, 30 fps) is encoded by bench_encoder at each x264 preset the writer
# can step to, and by FFmpeg's command line with the same presets for
# comparison; each result is compared with the clip by SSIM (and PSNR).
#
#   bench/encoder-quality.sh [--frames N] [--threads N] [--sliced]
# Environment: BUILD_DIR (default: build/ next to this script's folder).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/../build}"
bench="$build/bench/bench_encoder"
frames=300
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --frames) frames="$2"; shift 2 ;;
    --threads) extra+=(--threads "$2"); shift 2 ;;
    --sliced) extra+=(--sliced); shift ;;
    *) echo "usage: $0 [--frames N] [--threads N] [--sliced]" >&2; exit 2 ;;
  esac
done
[ -x "$bench" ] || { echo "missing $bench: scripts/build default bench_encoder" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1080x1920:rate=30" -f lavfi -i "smptebars=size=1080x1920:rate=30" \
  -filter_complex "[1:v]crop=1080:1080,scale=554:554[s];[0:v][s]overlay=263:683:format=yuv420,format=nv12[v]" \
  -map "[v]" -frames:v "$frames" -f rawvideo "$work/clip.nv12"

echo "== Kestrel's movie encoder (presets reached while encoding: the stream keeps veryfast's headers)"
"$bench" "$work/clip.nv12" 1080 1920 "$work" --switching "${extra[@]}"

# SSIM (all planes) and PSNR of a movie against the clip.
quality() {
  ffmpeg -hide_banner -nostdin -i "$1" -f rawvideo -pix_fmt nv12 -s 1080x1920 -r 30 -i "$work/clip.nv12" \
    -lavfi "[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]ssim" -f null - 2>&1 \
    | sed -n 's/.*SSIM .*All:\([0-9.]*\).*/\1/p' | tail -1
}
psnr() {
  ffmpeg -hide_banner -nostdin -i "$1" -f rawvideo -pix_fmt nv12 -s 1080x1920 -r 30 -i "$work/clip.nv12" \
    -lavfi "[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]psnr" -f null - 2>&1 \
    | sed -n 's/.*PSNR .*average:\([0-9.inf]*\).*/\1/p' | tail -1
}
size() { stat -c %s "$1" | awk '{ printf "%.2f MB", $1 / 1e6 }'; }

echo "== Quality against the clip"
printf "  %-24s %-8s %-8s %s\n" "movie" "SSIM" "PSNR dB" "size"
for p in veryfast superfast ultrafast switching; do
  printf "  %-24s %-8s %-8s %s\n" "kestrel $p" "$(quality "$work/$p.mp4")" "$(psnr "$work/$p.mp4")" "$(size "$work/$p.mp4")"
done
for p in veryfast superfast ultrafast; do
  ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s 1080x1920 -r 30 -i "$work/clip.nv12" \
    -c:v libx264 -preset "$p" -b:v 5M -maxrate 10M -bufsize 10M -pix_fmt yuv420p "$work/ffmpeg-$p.mp4"
  printf "  %-24s %-8s %-8s %s\n" "ffmpeg $p" "$(quality "$work/ffmpeg-$p.mp4")" "$(psnr "$work/ffmpeg-$p.mp4")" "$(size "$work/ffmpeg-$p.mp4")"
done
echo "  (ffmpeg's ultrafast is Constrained Baseline: no CABAC, no 8x8 transform; kestrel's stays High)"
