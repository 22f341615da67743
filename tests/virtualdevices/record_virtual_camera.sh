#!/usr/bin/env bash
# End to end through Qt Multimedia: a virtual 1280×720 YUY2 camera on a
# private PipeWire (scripts/virtual-devices) as the back camera plus the
# synthetic front camera, recorded for 3 s by kestrel-cli; the filed movies
# must hold about 3 s of pictures. Exits 77 (skipped) unless asked for with
# KESTREL_VIRTUAL_DEVICES=1, and when PipeWire or the GStreamer PipeWire
# plugin is missing or the daemon cannot run here.
#
# Opt-in because the rig is not yet dependable: on PipeWire 0.3.65 with
# GStreamer 1.22 a provide-mode camera often gives a new Qt client one
# renegotiated (unmapped) buffer and then nothing, so the recording fails with
# "the cameras delivered no picture" in most runs of this script, while the
# same steps typed by hand mostly succeed.
#   record_virtual_camera.sh KESTREL_CLI SOURCE_DIR
set -uo pipefail
cli="$1"
rig="$2/scripts/virtual-devices"
skip() { echo "SKIPPED: $*"; exit 77; }
[ "${KESTREL_VIRTUAL_DEVICES:-0}" = 1 ] || skip "set KESTREL_VIRTUAL_DEVICES=1 to record from a virtual PipeWire camera (manual: the rig is not dependable yet)"
for tool in pipewire pw-link gst-launch-1.0 ffprobe python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/virtual-devices needs the pipewire and gstreamer1.0-pipewire packages)"
done

work="$(mktemp -d /tmp/kestrel-virtual-camera-XXXXXX)"
cleanup() { "$rig" stop "$work/rig" >/dev/null 2>&1; rm -rf "$work"; }
trap cleanup EXIT

"$rig" start "$work/rig"
case $? in
  0) ;;
  3) skip "the virtual-device rig's tools are missing" ;;
  *) skip "PipeWire could not start in this environment ($(tail -n 3 "$work"/rig/*.log 2>/dev/null | tr '\n' ' '))" ;;
esac
"$rig" camera "$work/rig" KestrelTestCam YUY2 1280 720 30 || skip "the virtual camera did not appear in PipeWire"
# shellcheck disable=SC1091
. "$work/rig/env"
export XDG_RUNTIME_DIR PIPEWIRE_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS PULSE_SERVER
# The first client of a freshly published camera sees its buffers renegotiated
# away and then nothing more (measured): one short GStreamer client takes that
# turn, and the rig restarts the camera for the next client.
timeout 15 gst-launch-1.0 -q pipewiresrc target-object=KestrelTestCam num-buffers=30 ! fakesink >/dev/null 2>&1 || true
sleep 2
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache"
export QT_QPA_PLATFORM=offscreen KESTREL_LOG_LEVEL=warn
mkdir -p "$HOME"

# The camera's Qt id, from the device list.
id="$(timeout 60 "$cli" devices 2>/dev/null | sed -n 's/^ *qt:\([^ ]*\) *"KestrelTestCam".*/\1/p' | head -1)"
[ -n "$id" ] || { echo "FAIL: kestrel-cli devices does not list the virtual camera"; timeout 60 "$cli" devices; exit 1; }
# Listing opened the camera: let the rig restart it before the next client.
sleep 2

timeout 120 "$cli" record --back "qt:$id" --front synthetic --mic synthetic --seconds 3 > "$work/record.out" 2> "$work/record.err"
rc=$?
cat "$work/record.err"
[ "$rc" = 0 ] || { echo "FAIL: kestrel-cli record exited $rc"; cat "$work/record.out"; exit 1; }

status=0
movies=0
while read -r movie; do
  [ -f "$movie" ] || continue
  movies=$((movies + 1))
  # ffprobe prints the stream's duration before its frame count.
  read -r duration frames < <(ffprobe -v error -select_streams v:0 -count_frames \
    -show_entries stream=nb_read_frames,duration -of default=nw=1:nk=1 "$movie" | tr '\n' ' ')
  echo "$(basename "$movie"): $frames frames, $duration s"
  # 3 s at 30 fps: 2–4.5 s long, and at least half the pictures (the composed
  # writer drops frames when the machine is busy; it reports them on stderr).
  if ! python3 -c "import sys; f, d = int(sys.argv[1]), float(sys.argv[2]); sys.exit(0 if f >= 45 and 2.0 <= d <= 4.5 else 1)" "$frames" "$duration"; then
    echo "FAIL: $movie is not about 3 s of pictures"
    status=1
  fi
done < <(grep -o '/[^ ]*\.mp4' "$work/record.out")
[ "$movies" -gt 0 ] || { echo "FAIL: no movie was filed"; cat "$work/record.out"; exit 1; }
exit "$status"
