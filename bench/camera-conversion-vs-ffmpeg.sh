#!/usr/bin/env bash
# What the GStreamer camera path does to every 1920x1080 camera picture, side
# by side with FFmpeg doing the same work on the same pictures, for the two
# formats webcams send; CPU time per picture (whole process) and the ratio:
#   - Kestrel: bench_camera_conversion (decodebin, videoconvert to NV12 in
#     the camera's own colours, then the copy into our buffer that makes them
#     full-range BT.709, ToFullRange709), 30 moving colour-bar pictures it
#     exports for FFmpeg; that copy's conversion alone is shown too;
#   - FFmpeg, one thread: YUY2 video range -> NV12 full range; MJPEG decoded,
#     then BT.601 (JPEG's matrix) -> BT.709, full range -> NV12. The 30
#     pictures are looped to --frames; the start-up is taken off with a
#     one-picture run.
# Both outputs are checked on the first picture (75% white bar at Y 191, 75%
# red bar at BT.709's full-range values): a wrong one of ours stops the run,
# a wrong one of FFmpeg's is printed, not hidden.
#
#   bench/camera-conversion-vs-ffmpeg.sh [--frames N]
#     --frames N   pictures per FFmpeg run, a multiple of 30 (default 300)
# Environment: BUILD_DIR (default: build/ next to this script's folder).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/../build}"
bench="$build/bench/bench_camera_conversion"
frames=300
while [ $# -gt 0 ]; do
  case "$1" in
    --frames) frames="$2"; shift 2 ;;
    *) echo "usage: $0 [--frames N]" >&2; exit 2 ;;
  esac
done
[ -x "$bench" ] || { echo "missing $bench: cmake --build --preset default --target bench_camera_conversion" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg not found" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bench" --export "$work" > "$work/pictures.env"
# shellcheck disable=SC1091
. "$work/pictures.env" # FRAMES, JPEG_BYTES
# shellcheck disable=SC2153
if [ "$frames" -lt "$FRAMES" ] || [ $((frames % FRAMES)) -ne 0 ]; then
  echo "--frames must be a multiple of $FRAMES" >&2
  exit 2
fi

# --- Kestrel: process CPU time per picture from Google Benchmark ---
"$bench" --benchmark_min_time=3 --benchmark_format=csv >"$work/bench.csv" 2>"$work/bench.err" \
  || { cat "$work/bench.err" >&2; exit 1; }
# "ms" and "white_Y" of the row named $1.
ours() {
  awk -F, -v want="$1" '
    NR == 1 { for (i = 1; i <= NF; ++i) { gsub(/"/, "", $i); column[$i] = i }; next }
    { name = $1; gsub(/"/, "", name) }
    name ~ "^" want "/" {
      scale = $column["time_unit"] == "ns" ? 1e-6 : $column["time_unit"] == "us" ? 1e-3 : $column["time_unit"] == "s" ? 1e3 : 1
      print $column["cpu_time"] * scale, $column["white_Y"]
    }' "$work/bench.csv"
}
read -r ours_yuy2 ours_yuy2_white < <(ours BM_GstYuy2ToNv12_1080p)
read -r ours_mjpeg ours_mjpeg_white < <(ours BM_GstMjpegToNv12_1080p)
read -r ours_apply _ < <(ours BM_ToFullRange709Apply_1080p)

# --- FFmpeg ---
yuy2_in=(-f rawvideo -pix_fmt yuyv422 -s 1920x1080 -framerate 30 -color_range tv -colorspace bt709 -i "$work/frames.yuy2")
yuy2_vf="scale=in_range=tv:out_range=pc,format=nv12"
mjpeg_in=(-f mjpeg -framerate 30 -i "$work/frames.mjpeg")
mjpeg_vf="scale=in_color_matrix=bt601:in_range=pc:out_color_matrix=bt709:out_range=pc,format=nv12"

# CPU seconds (user + system) of one FFmpeg run over $1 pictures; the rest is
# the input and the filter. Stops if FFmpeg puts out another number of pictures.
ffmpeg_cpu() {
  local n="$1" vf="$2"; shift 2
  local log="$work/ffmpeg.log"
  ffmpeg -hide_banner -nostdin -nostats -benchmark -threads 1 -filter_threads 1 -stream_loop $((n / FRAMES)) "$@" \
    -vf "$vf" -frames:v "$n" -f null - >"$log" 2>&1
  local out
  out="$(sed -n 's/.*frame= *\([0-9]*\) .*/\1/p' "$log" | tail -1)"
  [ "$out" = "$n" ] || { echo "FFmpeg put out ${out:-no} pictures for $n" >&2; cat "$log" >&2; exit 1; }
  sed -n 's/^bench: utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p' "$log" | awk '{ print $1 + $2 }'
}
# Milliseconds per picture, start-up taken off.
ffmpeg_ms() {
  local one many
  one="$(ffmpeg_cpu 1 "$@")"
  many="$(ffmpeg_cpu "$frames" "$@")"
  awk -v one="$one" -v many="$many" -v n="$frames" 'BEGIN { print (many - one) / (n - 1) * 1000 }'
}
# The first picture's 75% white level, and its problems if any: the check the
# benchmark makes of its own.
ffmpeg_check() {
  local what="$1" vf="$2"; shift 2
  ffmpeg -v error -nostdin -y "$@" -vf "$vf" -frames:v 1 -f rawvideo "$work/check.nv12"
  at() { od -An -tu1 -j "$1" -N1 "$work/check.nv12" | tr -d ' '; }
  local uv=$((1920 * 1080 + 50 * 1920))
  awk -v what="$what" -v wy="$(at $((100 * 1920 + 100)))" -v wu="$(at $((uv + 100)))" -v wv="$(at $((uv + 101)))" \
    -v ry="$(at $((100 * 1920 + 1508)))" -v ru="$(at $((uv + 1508)))" -v rv="$(at $((uv + 1509)))" '
    function check(bar, gy, gu, gv, y, u, v) {
      if ((gy - y) ^ 2 > 9 || (gu - u) ^ 2 > 9 || (gv - v) ^ 2 > 9)
        printf "ffmpeg: WRONG OUTPUT: %s %s came out at Y/Cb/Cr %d/%d/%d, full-range BT.709 is %d/%d/%d\n", what, bar, gy, gu, gv, y, u, v
    }
    BEGIN {
      check("75% white bar", wy, wu, wv, 191, 128, 128); check("75% red bar", ry, ru, rv, 41, 106, 224)
      printf "white %d\n", wy
    }'
}
yuy2_check="$(ffmpeg_check YUY2 "$yuy2_vf" "${yuy2_in[@]}")"
mjpeg_check="$(ffmpeg_check MJPEG "$mjpeg_vf" "${mjpeg_in[@]}")"
ff_yuy2="$(ffmpeg_ms "$yuy2_vf" "${yuy2_in[@]}")"
ff_mjpeg="$(ffmpeg_ms "$mjpeg_vf" "${mjpeg_in[@]}")"

echo "Camera picture 1920x1080 -> NV12 full-range BT.709, CPU time per picture (FFmpeg: $frames pictures, one thread)"
awk -v oy="$ours_yuy2" -v om="$ours_mjpeg" -v fy="$ff_yuy2" -v fm="$ff_mjpeg" -v kb="$JPEG_BYTES" \
  -v owy="$ours_yuy2_white" -v owm="$ours_mjpeg_white" \
  -v fwy="$(sed -n 's/^white //p' <<<"$yuy2_check")" -v fwm="$(sed -n 's/^white //p' <<<"$mjpeg_check")" 'BEGIN {
  printf "                          kestrel    ffmpeg   ffmpeg/kestrel   75%% white out (191 wanted)\n"
  printf "  YUY2 video range     %7.2f ms %7.2f ms   %6.2fx          kestrel %d, ffmpeg %d\n", oy, fy, fy / oy, owy, fwy
  printf "  MJPEG q85 (%3d kB)   %7.2f ms %7.2f ms   %6.2fx          kestrel %d, ffmpeg %d\n", kb / 1000, om, fm, fm / om, owm, fwm
}'
printf '  ToFullRange709::apply alone (BT.709 video range NV12 in): %.2f ms, part of both kestrel figures\n' "$ours_apply"
printf '%s\n%s\n' "$yuy2_check" "$mjpeg_check" | { grep "WRONG OUTPUT" || true; } | sed 's/^/  /'
