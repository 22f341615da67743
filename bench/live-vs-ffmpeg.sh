#!/usr/bin/env bash
# Going live with local recording, side by side with FFmpeg's command line
# doing the same work: 1080x1920 at 30 fps in real time, H.264 Main 6.8 Mbit/s
# (x264 veryfast, zero latency, no B-frames, key frame every 2 s) + AAC
# 128 kbit/s 44.1 kHz mono over RTMP on loopback, and at the same time an MP4
# (H.264 High 5 Mbit/s + AAC 48 kHz). For each: CPU time (cores used) and peak
# memory of the process, and what the server recorded (bench/stream-report.py):
# audio seconds / video seconds, A/V skew, longest key-frame gap.
#   bench/live-vs-ffmpeg.sh [SECONDS=20] [--busy]
# --busy runs a competing busy loop on one core during both runs (ended by its
# pid when the script ends).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=20
busy=0
for arg in "$@"; do
  case "$arg" in
    --busy) busy=1 ;;
    *) seconds="$arg" ;;
  esac
done
dir="$(mktemp -d /tmp/kestrel-bench-live-XXXXXX)"
busy_pid=""
cleanup() {
  [ -n "$busy_pid" ] && kill "$busy_pid" 2>/dev/null || true
  scripts/rtmp-peers stop "$dir" >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT
scripts/rtmp-peers start "$dir" >/dev/null
. "$dir/peers.env"
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share"
mkdir -p "$HOME"
if [ "$busy" = 1 ]; then
  timeout $((seconds * 3 + 60)) sh -c 'while :; do :; done' &
  busy_pid=$!
  echo "(a busy loop competes for one core: pid $busy_pid)"
fi
timing="  CPU %U s user + %S s system over %e s, peak memory %M KB"
cores() { awk '/CPU .* user/ { printf "  cores used: %.2f\n", ($2 + $6) / $10 }' "$1"; }

echo "== Kestrel: kestrel-cli live --record (synthetic cameras, composed, to nginx)"
printf '%s\n' "$TEST_KEY" | /usr/bin/time -o "$dir/kestrel.time" -f "$timing" \
  build/src/cli/kestrel-cli live --url "rtmp://127.0.0.1:$RTMP_PORT/live2" --key-stdin --record \
    --seconds "$seconds" --back synthetic --front synthetic --mic synthetic > "$dir/kestrel.out" 2>&1 || \
  echo "  kestrel-cli exited with $?"
grep -E "^sent" "$dir/kestrel.out" | sed 's/^/  /' || true
cat "$dir/kestrel.time"; cores "$dir/kestrel.time"
sleep 1 # nginx closes the recording
bench/stream-report.py "$RECORD_DIR/$TEST_KEY.flv" "nginx recorded"

echo "== FFmpeg: the same two encodes from lavfi sources (no composition), to its own listener"
/usr/bin/time -o "$dir/ffmpeg.time" -f "$timing" \
  ffmpeg -v error -re \
    -f lavfi -i "testsrc2=size=1080x1920:rate=30" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -map 0:v -map 1:a -t "$seconds" -c:v libx264 -preset veryfast -tune zerolatency -profile:v main -bf 0 -g 60 \
      -b:v 6800k -maxrate 6800k -bufsize 6800k -pix_fmt yuv420p -c:a aac -b:a 128k -ar 44100 -ac 1 \
      -f flv "rtmp://127.0.0.1:$FFMPEG_PORT/live2/any" \
    -map 0:v -map 1:a -t "$seconds" -c:v libx264 -preset veryfast -profile:v high -b:v 5M -pix_fmt yuv420p \
      -c:a aac -b:a 128k -ac 1 -ar 48000 -y "$dir/local.mp4" 2>&1 | tail -1 || true
cat "$dir/ffmpeg.time"; cores "$dir/ffmpeg.time"
for _ in $(seq 50); do kill -0 "$(cat "$dir/ffmpeg.pid")" 2>/dev/null || break; sleep 0.2; done
bench/stream-report.py "$FFMPEG_OUT" "FFmpeg's listener recorded"
