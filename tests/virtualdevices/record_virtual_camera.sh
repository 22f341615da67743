#!/usr/bin/env bash
# End to end through Qt Multimedia: virtual cameras on a private PipeWire
# (scripts/virtual-devices) recorded for 3 s by kestrel-cli, the filed movies
# read back with ffprobe. Each recording must hold 30 fps within 5 % (frames
# over the movie's own duration) with strictly increasing frame times.
#   1. one camera per format, `--back qt:<cam> --front none` (the single-camera
#      session), repeated KESTREL_VIRTUAL_RUNS times (default 1) per format;
#   2. two cameras at once, `--back qt:A --front qt:B`;
#   3. the rig's microphone: the movies have its sound, or the recording fails
#      saying the microphone gave no sound (never exit 0 without it).
# Exits 77 (skipped) unless asked for with KESTREL_VIRTUAL_DEVICES=1, and when
# PipeWire, its GStreamer plugin or ffprobe is missing or the daemon cannot
# run here.
#
# Opt-in because Qt Multimedia 6.4 is not dependable here: against cameras
# that serve gst-launch clients every time, a QCamera in some processes gets
# one picture and then nothing ("the cameras delivered no picture"), and its
# sink drops late frames when the machine is busy. On a loaded machine the
# rig's own rate falls below 30 fps too, so the rate check needs an idle one.
#   record_virtual_camera.sh KESTREL_CLI SOURCE_DIR
set -uo pipefail
cli="$1"
rig="$2/scripts/virtual-devices"
skip() { echo "SKIPPED: $*"; exit 77; }
[ "${KESTREL_VIRTUAL_DEVICES:-0}" = 1 ] || skip "set KESTREL_VIRTUAL_DEVICES=1 to record from virtual PipeWire cameras (Qt Multimedia is not dependable against them yet)"
for tool in pipewire pw-link gst-launch-1.0 ffprobe python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/virtual-devices needs the pipewire and gstreamer1.0-pipewire packages)"
done
runs="${KESTREL_VIRTUAL_RUNS:-1}"

work="$(mktemp -d /tmp/kestrel-virtual-camera-XXXXXX)"
cleanup() { "$rig" stop "$work/rig" >/dev/null 2>&1; rm -rf "$work"; }
trap cleanup EXIT

"$rig" start "$work/rig"
case $? in
  0) ;;
  3) skip "the virtual-device rig's tools are missing" ;;
  *) skip "PipeWire could not start in this environment ($(tail -n 3 "$work"/rig/*.log 2>/dev/null | tr '\n' ' '))" ;;
esac
# name format width height: the formats webcams send raw.
cameras=("CamYuy2 YUY2 1280 720" "CamNv12 NV12 1920 1080" "CamI420 I420 640 480")
for cam in "${cameras[@]}"; do
  read -r name format width height <<< "$cam"
  "$rig" camera "$work/rig" "$name" "$format" "$width" "$height" 30 || skip "the virtual camera $name did not appear in PipeWire"
done
# shellcheck disable=SC1091
. "$work/rig/env"
export XDG_RUNTIME_DIR PIPEWIRE_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS PULSE_SERVER
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache"
export QT_QPA_PLATFORM=offscreen KESTREL_LOG_LEVEL=warn
mkdir -p "$HOME"

timeout 60 "$cli" devices > "$work/devices.txt" 2>&1
qt_id() { sed -n "s/^ *qt:\([^ ]*\) *\"$1\".*/\1/p" "$work/devices.txt" | head -1; }

# Frame rate and frame times of one movie's video: "frames seconds" on stdout,
# non-zero when not 30 fps within 5 % or when a frame time does not increase.
check_movie() {
  ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 "$1" | python3 -c '
import sys
times = [float(t) for t in sys.stdin.read().split() if t not in ("", "N/A")]
if len(times) < 2:
    print(len(times), 0); sys.exit(1)
span = times[-1] - times[0]
rate = (len(times) - 1) / span if span > 0 else 0
print(len(times), round(span, 3), round(rate, 2))
if any(b <= a for a, b in zip(times, times[1:])):
    print("frame times do not strictly increase"); sys.exit(1)
sys.exit(0 if abs(rate - 30) <= 1.5 else 1)'
}

failures=0
passes=0
# record LABEL ARGS...: one recording, every filed movie checked.
record() {
  local label="$1"; shift
  timeout 120 "$cli" record "$@" --seconds 3 > "$work/record.out" 2> "$work/record.err"
  local rc=$? ok=1 movies=0
  if [ "$rc" != 0 ]; then
    echo "FAIL $label: kestrel-cli record exited $rc: $(grep kestrel-cli "$work/record.err" | tr '\n' ' ')"
    ok=0
  fi
  while read -r movie; do
    [ -f "$movie" ] || continue
    movies=$((movies + 1))
    if figures="$(check_movie "$movie")"; then
      echo "ok   $label $(basename "$movie"): frames, seconds, fps = $figures"
    else
      echo "FAIL $label $(basename "$movie"): frames, seconds, fps = $figures (wanted 30 fps ± 5 %)"
      ok=0
    fi
  done < <(grep -o '/[^ ]*\.mp4' "$work/record.out")
  [ "$rc" != 0 ] || [ "$movies" -gt 0 ] || { echo "FAIL $label: no movie was filed"; ok=0; }
  if [ "$ok" = 1 ]; then passes=$((passes + 1)); else failures=$((failures + 1)); fi
}

for cam in "${cameras[@]}"; do
  read -r name format width height <<< "$cam"
  id="$(qt_id "$name")"
  [ -n "$id" ] || { echo "FAIL: kestrel-cli devices does not list $name"; cat "$work/devices.txt"; exit 1; }
  for run in $(seq "$runs"); do
    record "$format ${width}x$height run $run" --back "qt:$id" --front none --mic none
  done
done

back="$(qt_id CamYuy2)"
front="$(qt_id CamI420)"
for run in $(seq "$runs"); do
  record "two cameras run $run" --back "qt:$back" --front "qt:$front" --mic none
done

# The rig's microphone. Whatever it does, a recording that asked for it has
# its sound in every movie, or fails saying so: never a silent success.
"$rig" mic "$work/rig" KestrelTestMic || skip "the virtual microphone did not appear in PipeWire"
timeout 60 "$cli" devices > "$work/devices.txt" 2>&1
mic="$(qt_id KestrelTestMic)"
if [ -n "$mic" ]; then
  timeout 120 "$cli" record --back synthetic --front none --mic "qt:$mic" --seconds 3 > "$work/record.out" 2> "$work/record.err"
  rc=$?
  silent=0
  while read -r movie; do
    [ -n "$(ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 "$movie")" ] || silent=$((silent + 1))
  done < <(grep -o '/[^ ]*\.mp4' "$work/record.out")
  if [ "$rc" = 0 ] && [ "$silent" = 0 ] && grep -q '\.mp4' "$work/record.out"; then
    echo "ok   microphone: recorded with sound"
    passes=$((passes + 1))
  elif [ "$rc" != 0 ] && grep -q "no sound" "$work/record.err"; then
    echo "ok   microphone: it delivered nothing and the recording failed: $(grep 'no sound' "$work/record.err")"
    passes=$((passes + 1))
  else
    echo "FAIL microphone: exit $rc with $silent movie(s) without sound"; cat "$work/record.err"
    failures=$((failures + 1))
  fi
else
  echo "note: kestrel-cli devices does not list the virtual microphone; its case is not run"
fi

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
