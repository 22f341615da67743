#!/usr/bin/env bash
# The screen through the desktop portal, end to end, where there is no X
# display: a fake portal (tests/cameras/fakes/fake_screencast_portal.cpp) on
# a private session bus hands out a camera node of the virtual-device rig as
# the "screen", and kestrel-cli records `--back screen:portal`.
#   1. the movie shows the rig's picture (its colour bars, not black), with
#      pictures all through its 3 s, and the portal's restore token is kept in the preferences;
#   2. the next run sends that token back (the user is not asked again);
#   3. a cancelled dialog ends the command with "Screen sharing was cancelled"
#      and exit 1, and files nothing.
# Exits 77 (skipped) when PipeWire or the rig cannot run; with
# KESTREL_REQUIRE_DEVICES=1 (CI) that is a failure instead.
#   record_portal_screen.sh KESTREL_CLI FAKE_PORTAL SOURCE_DIR
set -uo pipefail
cli="$1"
fake="$2"
rig="$3/scripts/virtual-devices"
skip() {
  if [ "${KESTREL_REQUIRE_DEVICES:-}" = 1 ]; then
    echo "FAILED: a real part this test needs cannot start (KESTREL_REQUIRE_DEVICES=1): $*" >&2
    exit 1
  fi
  echo "SKIPPED: $*"
  [ -z "${KESTREL_SKIP_LOG:-}" ] || printf 'screen.RecordThePortalScreen\t%s\n' "$*" >> "$KESTREL_SKIP_LOG"
  exit 77
}
for tool in pipewire dbus-daemon ffmpeg ffprobe python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps installs it)"
done
[ -x "$fake" ] || skip "the fake portal $fake is not built"

work="$(mktemp -d /tmp/kestrel-portal-XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  "$rig" stop "$work/rig" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

KESTREL_RIG_OWNER=$$ "$rig" start "$work/rig" > /dev/null || skip "PipeWire could not start in this environment"
"$rig" camera "$work/rig" CamScreen YUY2 1280 720 30 || skip "the rig's camera did not appear in PipeWire"
# shellcheck disable=SC1091
. "$work/rig/env"
export PIPEWIRE_RUNTIME_DIR XDG_RUNTIME_DIR PULSE_SERVER
node="$(pw-dump 2>/dev/null | python3 -c '
import json, sys
text, dec, i, objs = sys.stdin.read(), json.JSONDecoder(), 0, []
while True:
    while i < len(text) and text[i].isspace(): i += 1
    if i >= len(text): break
    v, i = dec.raw_decode(text, i); objs += v if isinstance(v, list) else [v]
for o in objs:
    if ((o.get("info") or {}).get("props") or {}).get("node.name") == "CamScreen": print(o["id"])')"
[ -n "$node" ] || skip "the rig's camera has no node"

# A session bus of our own, the portal's name on it.
bus="$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1)" || skip "no D-Bus daemon"
pids+=("$(echo "$bus" | sed -n 2p)")
export DBUS_SESSION_BUS_ADDRESS="$(echo "$bus" | sed -n 1p)"
unset DISPLAY WAYLAND_DISPLAY
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache"
export QT_QPA_PLATFORM=offscreen KESTREL_LOG_LEVEL=warn
mkdir -p "$HOME"

# start_portal ARGS...: the fake portal, until it says it owns the name.
start_portal() {
  [ -n "${portal_pid:-}" ] && { kill "$portal_pid" 2>/dev/null; wait "$portal_pid" 2>/dev/null; }
  coproc PORTAL { exec "$fake" --node "$node" --pipewire-socket "$PIPEWIRE_RUNTIME_DIR/pipewire-0" --log "$work/portal.log" \
    --lifetime 90 "$@"; }
  portal_pid=$PORTAL_PID
  pids+=("$portal_pid")
  read -r -t 10 line <&"${PORTAL[0]}"
  [ "$line" = ready ] || skip "the fake portal did not start"
}

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# 1. Shared: the rig's picture is recorded, the token kept.
start_portal --size 1280x720 --token kept-token-1
timeout 60 "$cli" record --back screen:portal --front none --mic none --frame landscape --seconds 3 \
  > "$work/record.out" 2> "$work/record.err"
rc=$?
movie="$(grep -o '/[^ ]*\.mp4' "$work/record.out" | head -1)"
if [ "$rc" != 0 ] || [ ! -f "$movie" ]; then
  fail "recording the portal's screen: exit $rc, $(tr '\n' ' ' < "$work/record.err")"
else
  ffmpeg -v error -i "$movie" -vf "select=eq(n\,45),scale=64:36" -frames:v 1 -f rawvideo -pix_fmt gray -y "$work/frame.gray"
  frames="$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$movie")"
  python3 - "$work/frame.gray" "${frames%%,*}" <<'EOF' || failures=$((failures + 1))
import sys
data = open(sys.argv[1], "rb").read()
frames = int(sys.argv[2] or 0)
levels = [data[18 * 64 + x] for x in range(4, 64, 8)]
ok = frames >= 45 and max(levels) - min(levels) > 60
print(("ok  " if ok else "FAIL") + f" the portal's screen: {frames} frames, levels across the picture {levels}")
sys.exit(0 if ok else 1)
EOF
fi
grep -q "screenCastRestoreToken=kept-token-1" "$XDG_CONFIG_HOME/Kestrel/kestrel.ini" 2>/dev/null \
  || fail "the restore token was not kept: $(cat "$XDG_CONFIG_HOME/Kestrel/kestrel.ini" 2>/dev/null | tr '\n' ' ')"

# 2. The next run sends it back.
: > "$work/portal.log"
timeout 60 "$cli" photo --back screen:portal --front none --mic none > "$work/photo.out" 2> "$work/photo.err" \
  || fail "a photo of the portal's screen: $(tr '\n' ' ' < "$work/photo.err")"
grep -q "SelectSources.*restore_token=kept-token-1" "$work/portal.log" \
  && echo "ok   the kept token was sent on the next run" \
  || fail "the next run did not send the kept token: $(grep SelectSources "$work/portal.log")"

# 3. Cancelled: a clear message, nothing filed.
start_portal --cancel
before="$(find "$XDG_DATA_HOME" -name '*.mp4' | wc -l)"
timeout 60 "$cli" record --back screen:portal --front none --mic none --seconds 2 > "$work/cancel.out" 2> "$work/cancel.err"
rc=$?
after="$(find "$XDG_DATA_HOME" -name '*.mp4' | wc -l)"
if [ "$rc" = 1 ] && grep -q "Screen sharing was cancelled" "$work/cancel.err" && [ "$before" = "$after" ]; then
  echo "ok   a cancelled dialog: exit 1, \"$(grep -o 'Screen sharing was cancelled.*' "$work/cancel.err" | head -1)\""
else
  fail "a cancelled dialog: exit $rc, $(tr '\n' ' ' < "$work/cancel.err"), movies $before -> $after"
fi

[ "$failures" = 0 ] && echo "all passed" || { echo "$failures failed"; exit 1; }
