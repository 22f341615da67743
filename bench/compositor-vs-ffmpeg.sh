#!/usr/bin/env bash
# Renders the same portrait PiP frame twice, one thread each, and prints both
# frames-per-second figures and their ratio:
#   - Kestrel's renderer (bench_compositor, BM_PipPortraitToBgra: two 1080x1920
#     NV12 full-range camera frames into a BGRA 1080x1920 frame);
#   - FFmpeg's best equivalent filter graph on the same two frames, with the
#     window's mask, shadow and border pre-rendered (exported by
#     bench_compositor): crop/scale/mirror of the second camera, alpha-masked
#     window, blurred shadow, border, overlays, BGRA out.
# FFmpeg composes in YUV 4:2:0 and converts once at the end: that graph is
# several times faster here than overlaying in packed RGB.
#
#   bench/compositor-vs-ffmpeg.sh [--frames N] [--pictures DIR]
#     --pictures DIR   also write kestrel.png and ffmpeg.png of the frame
# Environment: BUILD_DIR (default: build/ next to this script's folder).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/../build}"
bench="$build/bench/bench_compositor"
frames=300
pictures=""
while [ $# -gt 0 ]; do
  case "$1" in
    --frames) frames="$2"; shift 2 ;;
    --pictures) pictures="$2"; shift 2 ;;
    *) echo "usage: $0 [--frames N] [--pictures DIR]" >&2; exit 2 ;;
  esac
done
[ -x "$bench" ] || { echo "missing $bench: cmake --build --preset default --target bench_compositor" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg not found" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bench" --export "$work" > "$work/geometry.env"
# shellcheck disable=SC1091
. "$work/geometry.env"

# --- Kestrel: CPU time per frame from Google Benchmark (ns) ---
ours_ns="$("$bench" --benchmark_filter='^BM_PipPortraitToBgra$' --benchmark_min_time=3 --benchmark_format=csv 2>/dev/null \
  | awk -F, '/^"?BM_PipPortraitToBgra/ { print $4 }')"

# --- FFmpeg ---
graph() {
  local n="$1" loop="loop=loop=$(($1 - 1)):size=1:start=0"
  cat <<GRAPH
[0:v]$loop,format=yuv420p[base];
[1:v]$loop,crop=${CROP_W}:${CROP_H}:${CROP_X}:${CROP_Y},scale=${CONTENT_W}:${CONTENT_H}:flags=fast_bilinear,hflip[w0];
[w0][2:v]alphamerge=eof_action=repeat[win];
[3:v]scale=out_range=full:out_color_matrix=bt709,format=yuva420p[sh];
[4:v]scale=out_range=full:out_color_matrix=bt709,format=yuva420p[bd];
[base][sh]overlay=x=${REGION_X}:y=${REGION_Y}:format=yuv420:eof_action=repeat[b1];
[b1][win]overlay=x=${CONTENT_X}:y=${CONTENT_Y}:format=yuv420[b2];
[b2][bd]overlay=x=${REGION_X}:y=${REGION_Y}:format=yuv420:eof_action=repeat,scale=flags=fast_bilinear:in_range=full:in_color_matrix=bt709,format=bgra[out]
GRAPH
}
ffmpeg_inputs=(
  -f rawvideo -pix_fmt nv12 -s 1080x1920 -color_range pc -i "$work/main.nv12"
  -f rawvideo -pix_fmt nv12 -s 1080x1920 -color_range pc -i "$work/pip.nv12"
  -f rawvideo -pix_fmt gray -s "${CONTENT_W}x${CONTENT_H}" -i "$work/mask.gray"
  -f rawvideo -pix_fmt bgra -s "${REGION_W}x${REGION_H}" -i "$work/shadow.bgra"
  -f rawvideo -pix_fmt bgra -s "${REGION_W}x${REGION_H}" -i "$work/border.bgra"
)
# CPU seconds (user + system) of one FFmpeg run rendering $1 frames.
ffmpeg_cpu() {
  ffmpeg -hide_banner -nostdin -nostats -benchmark -threads 1 -filter_threads 1 -filter_complex_threads 1 \
    "${ffmpeg_inputs[@]}" -filter_complex "$(graph "$1")" -map '[out]' -f null - 2>&1 \
    | sed -n 's/^bench: utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p' | awk '{ print $1 + $2 }'
}
# Start-up and the one-time mask conversions cancel out in the difference.
cpu_one="$(ffmpeg_cpu 1)"
cpu_many="$(ffmpeg_cpu "$frames")"

if [ -n "$pictures" ]; then
  mkdir -p "$pictures"
  ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s 1080x1920 -i "$work/kestrel.bgra" "$pictures/kestrel.png"
  ffmpeg -v error -y -threads 1 "${ffmpeg_inputs[@]}" -filter_complex "$(graph 1)" -map '[out]' -frames:v 1 "$pictures/ffmpeg.png"
fi

awk -v ns="$ours_ns" -v one="$cpu_one" -v many="$cpu_many" -v n="$frames" 'BEGIN {
  ours_ms = ns / 1e6
  ff_ms = (many - one) / (n - 1) * 1000
  printf "PiP portrait 1080x1920, NV12 full-range cameras -> BGRA, one thread, CPU time per frame\n"
  printf "  kestrel: %7.3f ms  %8.1f fps\n", ours_ms, 1000 / ours_ms
  printf "  ffmpeg:  %7.3f ms  %8.1f fps   (%d frames: %.2f s CPU, 1 frame: %.2f s)\n", ff_ms, 1000 / ff_ms, n, many, one
  printf "  ratio:   %.1fx\n", ff_ms / ours_ms
}'
