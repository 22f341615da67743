#!/usr/bin/env bash
# The screen as the main picture, end to end: a private Xvfb screen showing a
# still picture, left half blue and right half orange, recorded by kestrel-cli
# with `--back screen: --front none --frame landscape`. The movie must have
# those colours on those sides (BT.709, within 3 code values of the exact
# conversion), upright and unmirrored, at the full 30 fps although nothing on
# the screen changes (5 % with KESTREL_VIRTUAL_STRICT=1; at least 20 fps on a
# loaded machine). `kestrel-cli devices` must list the screen, and a
# window id that is not a number must be a usage error.
# Exits 77 (skipped) when Xvfb, ImageMagick or ffprobe is missing; with
# KESTREL_REQUIRE_DEVICES=1 (CI) that is a failure instead.
#   record_screen.sh KESTREL_CLI
set -uo pipefail
cli="$1"
skip() {
  if [ "${KESTREL_REQUIRE_DEVICES:-}" = 1 ]; then
    echo "FAILED: a real part this test needs cannot start (KESTREL_REQUIRE_DEVICES=1): $*" >&2
    exit 1
  fi
  echo "SKIPPED: $*"
  [ -z "${KESTREL_SKIP_LOG:-}" ] || printf 'screen.RecordTheScreen\t%s\n' "$*" >> "$KESTREL_SKIP_LOG"
  exit 77
}
for tool in Xvfb convert display ffmpeg ffprobe python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps installs it)"
done

work="$(mktemp -d /tmp/kestrel-screen-XXXXXX)"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache"
export QT_QPA_PLATFORM=offscreen KESTREL_LOG_LEVEL=warn
mkdir -p "$HOME"

# A display of our own: Xvfb picks a free number and writes it to the pipe.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1920x1080x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 10 number <&"$fd" || skip "Xvfb did not start ($(tail -n 2 "$work/xvfb.log" | tr '\n' ' '))"
export DISPLAY=":$number"

# The picture, in a window that covers the screen (no window manager: it sits at 0,0).
convert -size 1920x1080 xc:'#FF8000' \( -size 960x1080 xc:'#0000FF' \) -composite "$work/picture.png"
display -geometry +0+0 -borderwidth 0 "$work/picture.png" > /dev/null 2>&1 &
pids+=($!)
sleep 1.5

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

timeout 60 "$cli" devices > "$work/devices.txt" 2>&1
grep -q '^  screen:  .*1920x1080' "$work/devices.txt" || fail "kestrel-cli devices does not list the screen: $(grep -A2 Screens "$work/devices.txt" | tr '\n' ' ')"

timeout 60 "$cli" record --back screen:window=abc --front none --mic none --seconds 1 > "$work/bad.out" 2> "$work/bad.err"
rc=$?
[ "$rc" != 0 ] && [ "$rc" != 124 ] && grep -q "X11 id" "$work/bad.err" || fail "a bad window id: exit $rc, $(tr '\n' ' ' < "$work/bad.err")"

timeout 120 "$cli" record --back screen: --front none --mic none --frame landscape --seconds 3 > "$work/record.out" 2> "$work/record.err"
rc=$?
movie="$(grep -o '/[^ ]*\.mp4' "$work/record.out" | head -1)"
if [ "$rc" != 0 ] || [ ! -f "$movie" ]; then
  fail "recording the screen: exit $rc, $(tr '\n' ' ' < "$work/record.err")"
else
  ffmpeg -v error -i "$movie" -vf "select=eq(n\,45)" -frames:v 1 -f rawvideo -pix_fmt yuv420p -y "$work/frame.yuv"
  range="$(ffprobe -v error -select_streams v:0 -show_entries stream=color_range -of csv=p=0 "$movie")"
  ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 "$movie" > "$work/times.txt"
  python3 - "$work/frame.yuv" "$range" "$work/times.txt" <<'EOF' || failures=$((failures + 1))
import os, sys
data = open(sys.argv[1], "rb").read()
full = sys.argv[2].strip() == "pc"
w, h = 1920, 1080
if len(data) < w * h * 3 // 2:
    print("FAIL the movie is not 1920x1080"); sys.exit(1)
def expected(r, g, b):
    r, g, b = r / 255, g / 255, b / 255
    y = 0.2126 * r + 0.7152 * g + 0.0722 * b
    cb, cr = (b - y) / 1.8556, (r - y) / 1.5748
    if full:
        return round(255 * y), round(128 + 255 * cb), round(128 + 255 * cr)
    return round(16 + 219 * y), round(128 + 224 * cb), round(128 + 224 * cr)
def at(x, y):
    c = (y // 2) * (w // 2) + x // 2
    return data[y * w + x], data[w * h + c], data[w * h + w * h // 4 + c]
ok = True
for name, x, rgb in (("left, blue", 480, (0, 0, 255)), ("right, orange", 1440, (255, 128, 0))):
    for y in (100, 540, 980):
        got, want = at(x, y), expected(*rgb)
        if any(abs(a - b) > 3 for a, b in zip(got, want)):
            print(f"FAIL {name} at {x},{y}: YCbCr {got}, wanted {want} (within 3)"); ok = False
times = [float(t.split(",")[0]) for t in open(sys.argv[3]).read().split() if t.split(",")[0] not in ("", "N/A")]
rate = (len(times) - 1) / (times[-1] - times[0]) if len(times) > 1 else 0
# 30 fps within 5 % on an idle machine (KESTREL_VIRTUAL_STRICT=1); a loaded
# one may drop some, but a still screen that sent nothing new would give none.
strict = os.environ.get("KESTREL_VIRTUAL_STRICT") == "1"
low, least = (28.5, 80) if strict else (20, 55)
if not low <= rate <= 31.5 or len(times) < least:
    print(f"FAIL a still screen: {len(times)} frames at {rate:.2f} fps, wanted 30"); ok = False
if ok:
    print(f"ok   screen: blue on the left, orange on the right, {len(times)} frames at {rate:.2f} fps ({'full' if full else 'video'} range)")
sys.exit(0 if ok else 1)
EOF
fi

[ "$failures" = 0 ] && echo "all passed" || { echo "$failures failed"; exit 1; }
