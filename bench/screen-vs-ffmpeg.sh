#!/usr/bin/env bash
# Recording the screen with a webcam in a circle over it, side by side with
# FFmpeg's command line doing the same work, both in real time: a private
# Xvfb screen (1920x1080, its picture changing twice a second and the pointer
# circling) grabbed at 30 fps, plus a 1280x720 30 fps YUY2 camera of the
# virtual-device rig (scripts/virtual-devices), composed into a 1920x1080
# frame with the camera in the window Kestrel draws by default (a 996 px
# circle in the middle, white border, soft shadow) and encoded as H.264 High
# 5 Mbit/s (x264 veryfast), no sound. For each: CPU time, cores used, CPU per
# written frame, peak memory, frames and frame rate of the movie; then both
# side by side and the ratio of CPU per frame.
#   bench/screen-vs-ffmpeg.sh [SECONDS=20] [--movies DIR]
#     --movies DIR   also keep both movies, as DIR/kestrel.mp4 and DIR/ffmpeg.mp4
# FFmpeg cannot open a PipeWire camera, so a gst-launch-1.0 pipeline
# (pipewiresrc ! fdsink) hands it the camera's raw frames on a pipe; that
# process's CPU time and memory count on FFmpeg's side.
# Environment: BUILD_DIR (default: build/ next to this script's folder).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cli="$build/src/cli/kestrel-cli"
rig="$root/scripts/virtual-devices"
usage() { echo "usage: $0 [SECONDS=20] [--movies DIR]" >&2; exit 2; }
seconds=20
movies=""
while [ $# -gt 0 ]; do
  case "$1" in
    --movies) [ $# -ge 2 ] || usage; movies="$2"; shift 2 ;;
    ''|*[!0-9.]*|*.*.*|.) usage ;;
    *) seconds="$1"; shift ;;
  esac
done
frames="$(awk -v s="$seconds" 'BEGIN { printf "%d", s * 30 + 0.5 }')"
[ "$frames" -gt 0 ] || usage
if [ -n "$movies" ]; then mkdir -p "$movies"; movies="$(cd "$movies" && pwd)"; fi
# Every process started here ends by itself after this long at the latest.
limit="$(awk -v s="$seconds" 'BEGIN { printf "%d", s * 3 + 120 }')"

fail() { echo "screen-vs-ffmpeg: $*" >&2; exit 1; }
[ -x "$cli" ] || fail "missing $cli (build the project first)"
for tool in Xvfb animate ffmpeg ffprobe gst-launch-1.0 timeout; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[ -x /usr/bin/time ] || fail "/usr/bin/time is not installed (the time package)"

dir="$(mktemp -d /tmp/kestrel-bench-screen-XXXXXX)"
pids=()
# The pointer, the pictures, then the X server: in the reverse order of starting.
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  local pid
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  "$rig" stop "$dir/rig" >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT

# --- The screen: a private Xvfb with something moving on it ---
timeout "$limit" Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3> "$dir/display" > "$dir/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$dir/display" ] && break; kill -0 "${pids[0]}" 2>/dev/null || break; sleep 0.1; done
[ -s "$dir/display" ] || fail "Xvfb did not start: $(tail -n 3 "$dir/xvfb.log" | tr '\n' ' ')"
display_number="$(head -n 1 "$dir/display")"
export DISPLAY=":$display_number"
# Four frames of FFmpeg's moving test picture, shown in turn twice a second:
# the screen changes in places, as a desktop does, and is never still.
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=1" -frames:v 4 "$dir/screen%d.png"
timeout "$limit" animate -delay 50 -geometry +0+0 -borderwidth 0 "$dir"/screen?.png > "$dir/animate.log" 2>&1 &
pids+=($!)
if command -v xdotool >/dev/null; then
  # The pointer goes round a 2 s circle (both sides capture it).
  moves="$(awk 'BEGIN { for (i = 0; i < 60; i++) { a = 6.2831853 * i / 60
    printf "mousemove %d %d sleep 0.033 ", 960 + 600 * cos(a), 540 + 350 * sin(a) } }')"
  timeout "$limit" bash -c 'while xdotool '"$moves"'; do :; done' > /dev/null 2>&1 &
  pids+=($!)
else
  echo "(xdotool is not installed: the pointer stays still)"
fi
for _ in $(seq 50); do
  ffmpeg -v quiet -f x11grab -video_size 1920x1080 -i "$DISPLAY" -frames:v 1 -f null - 2>/dev/null && break
  sleep 0.1
done

# --- The webcam: the rig's virtual camera on a private PipeWire ---
rc=0
KESTREL_RIG_OWNER=$$ "$rig" start "$dir/rig" 2> "$dir/rig.err" || rc=$?
case "$rc" in
  0) ;;
  3) fail "the virtual-device rig's tools are missing: $(cat "$dir/rig.err")" ;;
  *) fail "the virtual-device rig did not start (PipeWire, exit $rc): $(cat "$dir/rig.err") $(tail -q -n 2 "$dir"/rig/*.log 2>/dev/null | tr '\n' ' ')" ;;
esac
camera=CamBench
"$rig" camera "$dir/rig" "$camera" YUY2 1280 720 30 2>> "$dir/rig.err" ||
  fail "the rig's camera did not appear: $(cat "$dir/rig.err")"
# shellcheck disable=SC1091
. "$dir/rig/env"
export XDG_RUNTIME_DIR PIPEWIRE_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS PULSE_SERVER
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share" XDG_CACHE_HOME="$dir/home/.cache"
export QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME"
timeout 60 "$cli" devices > "$dir/devices.txt" 2>&1 || true
gst_id="$(sed -n "s/^ *gst:\([^ ]*\) *\"$camera\".*/\1/p" "$dir/devices.txt" | head -n 1)"
[ -n "$gst_id" ] || fail "kestrel-cli devices does not list $camera: $(grep -A3 '^Cameras (GStreamer' "$dir/devices.txt" | tr '\n' ' ')"

timing="  CPU %U s user + %S s system over %e s, peak memory %M KB"
cores() { awk '/CPU .* user/ { u = 0; if ($10 > 0) u = ($2 + $6) / $10; printf "  cores used: %.2f\n", u }' "$1"; }
# "user system wall peakKB" from a timing file.
times_of() { awk '/CPU .* user/ { print $2, $6, $10, $14 }' "$1"; }
# "frames seconds" of a movie's video.
movie_of() {
  local n d
  n="$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" 2>/dev/null || true)"
  d="$(ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 "$1" 2>/dev/null || true)"
  echo "${n:-0} ${d:-0}"
}
# report NAME CPU_SECONDS WALL PEAK_KB MOVIE: the per-side figures, kept for the summary.
report() {
  local name="$1" cpu="${2:-0}" wall="${3:-0}" peak="${4:-0}" movie="$5" n=0 d=0
  [ ! -f "$movie" ] || read -r n d < <(movie_of "$movie") || true
  awk -v name="$name" -v c="$cpu" -v w="$wall" -v p="$peak" -v n="$n" -v d="$d" -v want="$frames" 'BEGIN {
    fps = 0; if (d > 0) fps = n / d
    ms = 0; if (n > 0) ms = 1000 * c / n
    used = 0; if (w > 0) used = c / w
    printf "  frames written: %d of %d, %.2f fps over %.2f s of movie\n", n, want, fps, d
    printf "  CPU per frame: %.1f ms\n", ms
    printf "%s %.2f %.2f %.1f %d %d %.2f\n", name, c, used, ms, p / 1024, n, fps > "/dev/stderr"
  }' 2>> "$dir/summary"
}
status=0

echo "== Kestrel: kestrel-cli record --back screen: --front gst:$gst_id (the screen $DISPLAY + the rig's webcam, $seconds s)"
krc=0
/usr/bin/time -o "$dir/kestrel.time" -f "$timing" timeout "$limit" \
  "$cli" record --back screen: --front "gst:$gst_id" --mic none --frame landscape --layout pip --shape circle \
    --seconds "$seconds" > "$dir/kestrel.out" 2> "$dir/kestrel.log" || krc=$?
[ "$krc" = 0 ] || { echo "  kestrel-cli exited with $krc: $(grep -v '^20..-' "$dir/kestrel.log" | tail -n 3 | tr '\n' ' ')"; status=1; }
grep -h "x264 preset" "$dir/kestrel.log" | sed 's/^[0-9-]* [0-9:.]* /  log: /' || true
cat "$dir/kestrel.time"; cores "$dir/kestrel.time"
movie="$(grep -o '/[^ ]*\.mp4' "$dir/kestrel.out" | head -n 1 || true)"
if [ -z "$movie" ] || [ ! -f "$movie" ]; then echo "  no movie was filed"; status=1; movie=/nonexistent; fi
[ -z "$movies" ] || [ ! -f "$movie" ] || cp "$movie" "$movies/kestrel.mp4"
read -r user sys wall peak < <(times_of "$dir/kestrel.time") || true
report Kestrel "$(awk -v u="${user:-0}" -v s="${sys:-0}" 'BEGIN { print u + s }')" "${wall:-0}" "${peak:-0}" "$movie"

sleep 1 # the camera's first client has gone

echo "== FFmpeg: x11grab of $DISPLAY + the rig's webcam through gst-launch-1.0 (pipewiresrc ! fdsink), composed, libx264"
# The window's pictures are made once, so FFmpeg does not compute them per
# frame: the circle's mask (976 px), its 10 px white border (996 px) and a
# 32 px soft shadow around it, all centred in the frame as Kestrel draws them.
ffmpeg -v error -f lavfi -i "color=black:size=976x976,format=gray" \
  -vf "geq=lum='255*clip(488-hypot(X-487.5,Y-487.5),0,1)'" -frames:v 1 "$dir/mask.png"
ffmpeg -v error -f lavfi -i "color=white:size=996x996,format=rgba" \
  -vf "geq=r=255:g=255:b=255:a='255*clip(498-hypot(X-497.5,Y-497.5),0,1)*clip(hypot(X-497.5,Y-497.5)-487,0,1)'" \
  -frames:v 1 "$dir/ring.png"
ffmpeg -v error -f lavfi -i "color=black:size=1060x1060,format=rgba" \
  -vf "geq=r=0:g=0:b=0:a='60*clip((530-hypot(X-529.5,Y-529.5))/32,0,1)'" -frames:v 1 "$dir/shadow.png"
graph="[0:v]crop=720:720:280:0,hflip,scale=976:976:flags=bilinear[cam];[cam][2:v]alphamerge[win];"
graph+="[1:v]scale=out_color_matrix=bt709:flags=bilinear,format=yuv420p[screen];"
graph+="[screen][3:v]overlay=430:10:format=yuv420[b1];[b1][win]overlay=472:52:format=yuv420[b2];"
graph+="[b2][4:v]overlay=462:42:format=yuv420[v]"
ffmpeg_args=(-hide_banner -nostdin -v error -y -progress "$dir/ffmpeg.progress"
  -f rawvideo -pix_fmt yuyv422 -s 1280x720 -r 30 -i pipe:0
  -f x11grab -draw_mouse 1 -framerate 30 -video_size 1920x1080 -i "$DISPLAY"
  -i "$dir/mask.png" -i "$dir/shadow.png" -i "$dir/ring.png"
  -filter_complex "$graph" -map "[v]" -r 30 -t "$seconds" -frames:v "$frames"
  -c:v libx264 -preset veryfast -profile:v high -b:v 5M -maxrate 10M -bufsize 10M -pix_fmt yuv420p
  -colorspace bt709 -color_primaries bt709 -color_trc bt709 "$dir/ffmpeg.mp4")
# The whole pipeline is timed (both processes), and each process on its own
# for its memory. gst-launch ends on the closed pipe once FFmpeg has finished.
frc=0
# shellcheck disable=SC2016 # the inner shell expands these
BENCH_DIR="$dir" BENCH_TIMING="$timing" BENCH_LIMIT="$limit" BENCH_CAMERA="$camera" \
/usr/bin/time -o "$dir/ffmpeg-side.time" -f "$timing" bash -c '
  /usr/bin/time -o "$BENCH_DIR/gst.time" -f "$BENCH_TIMING" timeout "$BENCH_LIMIT" \
    gst-launch-1.0 -q pipewiresrc target-object="$BENCH_CAMERA" \
      ! video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1 ! fdsink fd=1 2> "$BENCH_DIR/gst.log" |
  /usr/bin/time -o "$BENCH_DIR/ffmpeg.time" -f "$BENCH_TIMING" timeout "$BENCH_LIMIT" ffmpeg "$@"' bash "${ffmpeg_args[@]}" \
  2> "$dir/ffmpeg.log" || frc=$?
[ "$frc" = 0 ] || { echo "  the FFmpeg pipeline exited with $frc: $(tail -n 3 "$dir/ffmpeg.log" | tr '\n' ' ')"; status=1; }
grep -h '^Command' "$dir/ffmpeg.time" 2>/dev/null | sed 's/^/  ffmpeg: /' || true
[ -s "$dir/ffmpeg.log" ] && sed 's/^/  ffmpeg: /' "$dir/ffmpeg.log" | tail -n 5
awk -F= '/^(dup_frames|drop_frames)=/ { v[$1] = $2 } END { if (length(v)) printf "  ffmpeg: %d frames duplicated, %d dropped to hold 30 fps\n", v["dup_frames"], v["drop_frames"] }' \
  "$dir/ffmpeg.progress" 2>/dev/null || true
cat "$dir/ffmpeg-side.time"; cores "$dir/ffmpeg-side.time"
ff_peak=0 gst_peak=0
read -r _ _ _ ff_peak < <(times_of "$dir/ffmpeg.time" 2>/dev/null) || true
read -r _ _ _ gst_peak < <(times_of "$dir/gst.time" 2>/dev/null) || true
awk -v f="${ff_peak:-0}" -v g="${gst_peak:-0}" '/CPU .* user/ { lines[FILENAME] = sprintf("%.2f s", $2 + $6) }
  END { printf "  of which ffmpeg %s (peak %d KB), gst-launch %s (peak %d KB)\n", lines[ARGV[1]], f, lines[ARGV[2]], g }' \
  "$dir/ffmpeg.time" "$dir/gst.time" 2>/dev/null || true
[ -f "$dir/ffmpeg.mp4" ] || { echo "  no movie was written"; status=1; }
[ -z "$movies" ] || [ ! -f "$dir/ffmpeg.mp4" ] || cp "$dir/ffmpeg.mp4" "$movies/ffmpeg.mp4"
read -r user sys wall _ < <(times_of "$dir/ffmpeg-side.time") || true
# Both processes run the whole time: their peaks add up.
report FFmpeg "$(awk -v u="${user:-0}" -v s="${sys:-0}" 'BEGIN { print u + s }')" "${wall:-0}" "$(( ${ff_peak:-0} + ${gst_peak:-0} ))" "$dir/ffmpeg.mp4"

echo "== Side by side ($seconds s: screen 1920x1080 + webcam 1280x720 -> 1920x1080 at 30 fps, H.264)"
awk '{ name[NR] = $1; cpu[NR] = $2; cores[NR] = $3; ms[NR] = $4; mem[NR] = $5; n[NR] = $6; fps[NR] = $7 }
  END {
    printf "  %-22s %12s %12s\n", "", name[1], name[2]
    printf "  %-22s %12.2f %12.2f\n", "CPU time (s)", cpu[1], cpu[2]
    printf "  %-22s %12.2f %12.2f\n", "cores used", cores[1], cores[2]
    printf "  %-22s %12.1f %12.1f\n", "CPU per frame (ms)", ms[1], ms[2]
    printf "  %-22s %12d %12d\n", "peak memory (MB)", mem[1], mem[2]
    printf "  %-22s %12d %12d\n", "frames written", n[1], n[2]
    printf "  %-22s %12.2f %12.2f\n", "frame rate (fps)", fps[1], fps[2]
    verdict = "unknown (a side wrote no frames)"
    if (ms[1] > 0 && ms[2] > 0) {
      printf "== CPU per frame: kestrel %.1f ms, ffmpeg %.1f ms (kestrel / ffmpeg = %.2f)\n", ms[1], ms[2], ms[1] / ms[2]
      verdict = "not met"; if (ms[1] <= ms[2]) verdict = "met"
    }
    printf "goal: Kestrel'\''s CPU per frame at most FFmpeg'\''s: %s\n", verdict
  }' "$dir/summary"
exit "$status"
