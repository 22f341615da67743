#!/usr/bin/env bash
# End to end through the camera backends: virtual cameras on a private
# PipeWire (scripts/virtual-devices) recorded for 3 s by kestrel-cli, the
# filed movies read back with ffprobe. Every movie's frame times must
# strictly increase and its rate must be near the cameras' 30 fps.
#   1. one camera per format, `--back gst:<cam> --front none` (the
#      single-camera session), repeated KESTREL_VIRTUAL_RUNS times (default 1);
#   2. two cameras at once, `--back gst:A --front gst:B`, as often;
#   3. `auto` picks the virtual cameras;
#   4. the rig's microphone through GStreamer: the movie has its sound;
#      through Qt Multimedia it has it, or the recording fails saying the
#      microphone gave no sound (never exit 0 without it, never a hang);
#   5. A/V sync: a camera flashing and a microphone beeping on the same
#      instants, each pair within 40 ms in the movie (av_sync.py);
#   6. the camera unplugged mid-recording: exit 1, the recording so far filed
#      with its sound; plugged in again, it records.
# The rate must hold within 5 % and every flash/beep pair within 40 ms with
# KESTREL_VIRTUAL_STRICT=1 (an idle machine); otherwise at least a third of the
# rate, since a loaded machine slows the rig's own cameras too (the check then
# is that pictures keep coming, in order), and pairs within 80 ms (the mean
# within 40 ms always).
# KESTREL_VIRTUAL_QT=1 runs the single-camera cases through Qt Multimedia
# (qt:<id>) as well: Qt Multimedia 6.4 is not dependable against these
# cameras (a camera that gets one picture and then nothing; a crash with two).
# Exits 77 (skipped) when PipeWire, its GStreamer plugin or ffprobe is missing
# or the daemon cannot run here; with KESTREL_REQUIRE_DEVICES=1 (CI) that is a
# failure instead, naming what is missing. A skip is noted in KESTREL_SKIP_LOG.
#   record_virtual_camera.sh KESTREL_CLI SOURCE_DIR
set -uo pipefail
cli="$1"
src="$2"
rig="$src/scripts/virtual-devices"
skip() {
  if [ "${KESTREL_REQUIRE_DEVICES:-}" = 1 ]; then
    echo "FAILED: a real part this test needs cannot start (KESTREL_REQUIRE_DEVICES=1): $*" >&2
    exit 1
  fi
  echo "SKIPPED: $*"
  [ -z "${KESTREL_SKIP_LOG:-}" ] || printf 'virtualdevices.RecordVirtualCamera\t%s\n' "$*" >> "$KESTREL_SKIP_LOG"
  exit 77
}
for tool in pipewire pw-link gst-launch-1.0 ffprobe python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps installs it)"
done
runs="${KESTREL_VIRTUAL_RUNS:-1}"
strict="${KESTREL_VIRTUAL_STRICT:-0}"
wanted_rate="30 fps ± 5 %, frame times increasing"
worst_sync=40  # ms, each flash and its beep, and the mean; 0: the median within 40 ms (a loaded machine)
[ "$strict" = 1 ] || { wanted_rate="at least a third of 30 fps, frame times increasing"; worst_sync=0; }

work="$(mktemp -d /tmp/kestrel-virtual-camera-XXXXXX)"
cleanup() { "$rig" stop "$work/rig" >/dev/null 2>&1; rm -rf "$work"; }
trap cleanup EXIT

KESTREL_RIG_OWNER=$$ "$rig" start "$work/rig"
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
gst_id() { sed -n "s/^ *gst:\([^ ]*\) *\"$1\".*/\1/p" "$work/devices.txt" | head -1; }

# Frame rate and frame times of one movie's video: "frames seconds" on stdout,
# non-zero when not 30 fps within 5 % or when a frame time does not increase.
check_movie() {
  ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 "$1" | STRICT="$strict" python3 -c '
import os, sys
times = []
for line in sys.stdin.read().split():
    field = line.split(",")[0]
    if field not in ("", "N/A"):
        times.append(float(field))
if len(times) < 2:
    print(len(times), 0); sys.exit(1)
span = times[-1] - times[0]
rate = (len(times) - 1) / span if span > 0 else 0
print(len(times), round(span, 3), round(rate, 2))
if any(b <= a for a, b in zip(times, times[1:])):
    print("frame times do not strictly increase"); sys.exit(1)
low = 28.5 if os.environ.get("STRICT") == "1" else 10
sys.exit(0 if low <= rate <= 31.5 else 1)'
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
      echo "FAIL $label $(basename "$movie"): frames, seconds, fps = $figures (wanted $wanted_rate)"
      ok=0
    fi
  done < <(grep -o '/[^ ]*\.mp4' "$work/record.out")
  [ "$rc" != 0 ] || [ "$movies" -gt 0 ] || { echo "FAIL $label: no movie was filed"; ok=0; }
  if [ "$ok" = 1 ]; then passes=$((passes + 1)); else failures=$((failures + 1)); fi
}

for cam in "${cameras[@]}"; do
  read -r name format width height <<< "$cam"
  id="$(gst_id "$name")"
  [ -n "$id" ] || { echo "FAIL: kestrel-cli devices does not list $name"; cat "$work/devices.txt"; exit 1; }
  for run in $(seq "$runs"); do
    # One camera: its picture alone is the composed movie. A webcam is
    # mounted upright: in a landscape frame, which its 16:9 picture fills
    # exactly, the movie keeps the bars standing, bright on the left, under
    # the frame counter (the rig's own camera program draws them).
    upright_check=0
    frame=()
    if [ "$run" = 1 ] && [ "$format" = YUY2 ] && [ -x "$work/rig/pw-virtual-camera" ]; then
      upright_check=1
      frame=(--frame landscape)
    fi
    record "$format ${width}x$height run $run ${frame[*]}" --back "gst:$id" --front none --mic none "${frame[@]}"
    if [ "$upright_check" = 1 ]; then
      movie="$(grep -o '/[^ ]*\.mp4' "$work/record.out" | head -1)"
      if figures="$(python3 "$src/tests/virtualdevices/orientation.py" rig "$movie" 1.5 2>&1)"; then
        echo "ok   $format upright: $figures"; passes=$((passes + 1))
      else
        echo "FAIL $format upright: $figures"; failures=$((failures + 1))
      fi
    fi
  done
  if [ "${KESTREL_VIRTUAL_QT:-0}" = 1 ]; then
    record "$format ${width}x$height through Qt Multimedia" --back "qt:$(qt_id "$name")" --front none --mic none
  fi
done

back="$(gst_id CamYuy2)"
front="$(gst_id CamI420)"
for run in $(seq "$runs"); do
  record "two cameras run $run" --back "gst:$back" --front "gst:$front" --mic none
done
# With cameras present, auto records them (two of them), not the synthetic ones.
KESTREL_LOG_LEVEL=info record "auto" --back auto --front auto --mic none
if [ "$(grep -c "started through GStreamer" "$work/record.err")" != 2 ]; then
  echo "FAIL auto: the recording did not use the virtual cameras"; failures=$((failures + 1))
fi

# The rig's microphone through GStreamer: the movie has its sound.
if ! "$rig" mic "$work/rig" KestrelTestMic; then
  tail -n 20 "$work/rig/KestrelTestMic.log" "$work/rig/pipewire.log" 2>/dev/null >&2
  "$rig" status "$work/rig" >&2
  skip "the virtual microphone did not appear in PipeWire"
fi
timeout 60 "$cli" devices > "$work/devices.txt" 2>&1
mic="$(gst_id KestrelTestMic)"
has_sound() { [ -n "$(ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 "$1")" ]; }
if [ -z "$mic" ]; then
  echo "FAIL microphone: kestrel-cli devices does not list gst:KestrelTestMic"; failures=$((failures + 1))
else
  timeout 60 "$cli" record --back synthetic --front none --mic "gst:$mic" --seconds 3 > "$work/record.out" 2> "$work/record.err"
  rc=$?
  movie="$(grep -o '/[^ ]*\.mp4' "$work/record.out" | head -1)"
  if [ "$rc" = 0 ] && [ -n "$movie" ] && has_sound "$movie"; then
    echo "ok   microphone through GStreamer: recorded with sound"; passes=$((passes + 1))
  else
    echo "FAIL microphone through GStreamer: exit $rc, movie '${movie}'"; cat "$work/record.err"; failures=$((failures + 1))
  fi
fi

# Through Qt Multimedia the same microphone may never start here (no session
# manager answers PulseAudio's clients): the recording then fails saying so,
# never a silent success.
qtmic="$(qt_id KestrelTestMic)"
if [ -n "$qtmic" ]; then
  timeout 60 "$cli" record --back synthetic --front none --mic "qt:$qtmic" --seconds 3 > "$work/record.out" 2> "$work/record.err"
  rc=$?
  silent=0
  while read -r movie; do has_sound "$movie" || silent=$((silent + 1)); done < <(grep -o '/[^ ]*\.mp4' "$work/record.out")
  if [ "$rc" = 0 ] && [ "$silent" = 0 ] && grep -q '\.mp4' "$work/record.out"; then
    echo "ok   microphone through Qt Multimedia: recorded with sound"; passes=$((passes + 1))
  elif [ "$rc" != 0 ] && grep -q "no sound" "$work/record.err"; then
    echo "ok   microphone through Qt Multimedia: it delivered nothing and the recording failed: $(grep 'no sound' "$work/record.err")"
    passes=$((passes + 1))
  else
    echo "FAIL microphone through Qt Multimedia: exit $rc with $silent movie(s) without sound"; cat "$work/record.err"
    failures=$((failures + 1))
  fi
fi

# A/V sync: the flash camera and the beeping microphone mark the same
# instants; in the movie each flash and its beep are within 40 ms (on a
# loaded machine, as in CI, the median pair).
"$rig" camera "$work/rig" CamFlash YUY2 1280 720 30 flash || skip "the flash camera did not appear in PipeWire"
timeout 60 "$cli" devices > "$work/devices.txt" 2>&1
flash="$(gst_id CamFlash)"
if [ -n "$flash" ] && [ -n "$mic" ]; then
  timeout 60 "$cli" record --back "gst:$flash" --front none --mic "gst:$mic" --seconds 10 > "$work/record.out" 2> "$work/record.err"
  rc=$?
  movie="$(grep -o '/[^ ]*\.mp4' "$work/record.out" | head -1)"
  if [ "$rc" = 0 ] && [ -n "$movie" ] && sync="$(python3 "$(dirname "$0")/av_sync.py" "$movie" 40 3 "$worst_sync")"; then
    echo "ok   A/V sync: $(echo "$sync" | tr '\n' ' ')"; passes=$((passes + 1))
  else
    echo "FAIL A/V sync: exit $rc: ${sync:-no movie}"; cat "$work/record.err"; failures=$((failures + 1))
  fi
else
  echo "FAIL A/V sync: the flash camera or the microphone is not listed"; failures=$((failures + 1))
fi

# Unplugging the camera mid-recording ends the recording at once, files what
# was recorded (playable, with its sound) and says so; plugged in again, it
# records as before.
if [ -n "$flash" ]; then
  timeout 60 "$cli" record --back "gst:$flash" --front none --mic "gst:$mic" --seconds 10 > "$work/record.out" 2> "$work/record.err" &
  recorder=$!
  # Unplugged two seconds into the recording, however long the start took.
  for _ in $(seq 300); do grep -q "^recording " "$work/record.err" 2>/dev/null && break; sleep 0.1; done
  sleep 2
  "$rig" remove "$work/rig" CamFlash
  wait "$recorder"
  rc=$?
  movie="$(grep -o '/[^ ]*\.mp4' "$work/record.out" | head -1)"
  frames="$( [ -n "$movie" ] && ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$movie")"
  if [ "$rc" = 1 ] && grep -q "interrupted" "$work/record.err" && [ "${frames:-0}" -ge 15 ] && has_sound "$movie"; then
    echo "ok   unplugged mid-recording: exit 1, $frames frames filed with sound: $(grep interrupted "$work/record.err")"
    passes=$((passes + 1))
  else
    echo "FAIL unplugged mid-recording: exit $rc, ${frames:-no} frames in '${movie}'"; cat "$work/record.err"; failures=$((failures + 1))
  fi
  "$rig" camera "$work/rig" CamFlash YUY2 1280 720 30 || skip "the camera did not come back in PipeWire"
  record "plugged in again" --back "gst:$flash" --front none --mic none
fi

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
