#!/usr/bin/env bash
# What the live camera previews cost: the desktop app on its camera screen
# under Xvfb (two synthetic cameras at 30 fps, both previews on screen,
# nothing recording) beside the same two cameras captured without a UI
# (`kestrel-cli devices --probe`). CPU in cores (user + system time from
# /proc/<pid>/stat) over SECONDS, after a few seconds of warm-up. The app runs
# as it chooses (on Xvfb OpenGL is llvmpipe, a CPU rasterizer, so it takes
# the software scene graph: the CPU conversion path), then with the OpenGL
# scene graph forced (the shader path, its GPU work done by llvmpipe).
#   bench/preview-cpu.sh [SECONDS=20]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
warmup=4
dir="$(mktemp -d /tmp/kestrel-bench-preview-XXXXXX)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share" \
  XDG_CACHE_HOME="$dir/home/.cache" XDG_RUNTIME_DIR="$dir/runtime" KESTREL_LOG_LEVEL=warn
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
build/src/cli/kestrel-cli prefs set didOnboard true >/dev/null

ticks="$(getconf CLK_TCK)"
# CPU ticks (user + system) of a process so far.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Cores used by pid $1 over $seconds, starting now.
measure() {
  local before after
  before="$(cpu_ticks "$1")"
  sleep "$seconds"
  after="$(cpu_ticks "$1")"
  awk -v d="$((after - before))" -v t="$ticks" -v s="$seconds" 'BEGIN { printf "%.3f", d / t / s }'
}

echo "== capture alone: kestrel-cli devices --back synthetic --front synthetic --probe"
build/src/cli/kestrel-cli devices --back synthetic --front synthetic --mic synthetic \
  --probe "$((seconds + warmup + 2))" >"$dir/probe.txt" 2>&1 &
probe_pid=$!
sleep "$warmup"
capture="$(measure "$probe_pid")"
wait "$probe_pid" || true
grep -E "back frames|front frames" "$dir/probe.txt" | sed 's/^ */  /'
echo "  cores: $capture"

Xvfb :77 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X77 ] && break; sleep 0.1; done
export DISPLAY=:77

run_app() { # label, QT_QUICK_BACKEND value ("" = default)
  echo "== app, camera screen, $1"
  env KESTREL_LOG_LEVEL=info QT_QPA_PLATFORM=xcb ${2:+QT_QUICK_BACKEND=$2} build/src/app/kestrel --back synthetic --front synthetic --mic synthetic \
    >"$dir/app.log" 2>&1 &
  app_pid=$!
  # Without a window manager nothing focuses the window, and an inactive
  # application stops its cameras: focus it as a user's click would.
  for _ in $(seq 40); do
    grep -q "Capture session started" "$dir/app.log" && break
    for window in $(xdotool search --onlyvisible --name '^Kestrel$' 2>/dev/null); do
      xdotool windowfocus "$window" >/dev/null 2>&1 || true
    done
    sleep 0.25
  done
  grep -q "Capture session started" "$dir/app.log" || { echo "  the capture session did not start:"; cat "$dir/app.log"; exit 1; }
  sleep "$warmup"
  if ! kill -0 "$app_pid" 2>/dev/null; then echo "  the app exited:"; cat "$dir/app.log"; exit 1; fi
  local cores
  cores="$(measure "$app_pid")"
  kill "$app_pid"; wait "$app_pid" 2>/dev/null || true; app_pid=""
  echo "  cores: $cores (previews add $(awk -v a="$cores" -v c="$capture" 'BEGIN { printf "%.3f", a - c }') over capture alone)"
}
run_app "its own choice of scene graph" ""
grep -o "OpenGL renders on the CPU.*" "$dir/app.log" | sed 's/^/  /' || true
run_app "OpenGL scene graph forced (shader conversion, llvmpipe)" "rhi"
echo "  goal: previews add at most 0.25 cores"
