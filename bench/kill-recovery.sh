#!/usr/bin/env bash
# How much of a killed recording the next launch gives back. For each time T:
# `kestrel-cli record` from the synthetic cameras is killed with SIGKILL T
# seconds after it says it records, then `kestrel-cli history list` (a new
# launch) recovers the partial movie into the history. Prints the recovered
# movie's duration (ffprobe) against the seconds captured before the kill.
#   bench/kill-recovery.sh [T...]          (default: 5 60)
#     --busy   a competing busy loop (one core's worth) runs during each recording
# Environment: BUILD_DIR (default: build/ next to this script's folder).
# Runs in a throwaway HOME; nothing of yours is touched.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/../build}"
cli="$build/src/cli/kestrel-cli"
times=()
busy=0
for a in "$@"; do
  case "$a" in
    --busy) busy=1 ;;
    [0-9]*) times+=("$a") ;;
    *) echo "usage: $0 [--busy] [SECONDS...]" >&2; exit 2 ;;
  esac
done
[ ${#times[@]} -gt 0 ] || times=(5 60)
[ -x "$cli" ] || { echo "$cli is not built (scripts/build default kestrel-cli)" >&2; exit 1; }

work="$(mktemp -d /tmp/kestrel-kill-XXXXXX)"
rec_pid=""
busy_pid=""
cleanup() {
  [ -n "$rec_pid" ] && kill -9 "$rec_pid" 2>/dev/null || true
  [ -n "$busy_pid" ] && kill "$busy_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

printf '%-8s %-10s %-10s %-9s %s\n' "kill at" "captured" "recovered" "fraction" "frames"
for t in "${times[@]}"; do
  home="$work/home-$t"
  mkdir -p "$home"
  export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
  mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
  if [ "$busy" = 1 ]; then timeout $((t + 30)) sh -c 'while :; do :; done' & busy_pid=$!; fi
  log="$work/record-$t.log"
  KESTREL_LOG_LEVEL=notice "$cli" record --seconds 86400 --back synthetic --front synthetic --mic synthetic >"$log" 2>&1 &
  rec_pid=$!
  # The clock starts when the command says it records.
  for _ in $(seq 300); do grep -q "Ctrl-C stops early" "$log" && break; sleep 0.05; done
  started=$(date +%s.%N)
  sleep "$t"
  kill -9 "$rec_pid"; wait "$rec_pid" 2>/dev/null || true; rec_pid=""
  captured=$(python3 -c "print($(date +%s.%N) - $started)")
  [ -n "$busy_pid" ] && { kill "$busy_pid" 2>/dev/null || true; wait "$busy_pid" 2>/dev/null || true; busy_pid=""; }
  list="$("$cli" history list --json 2>"$work/recover-$t.log")" || true
  movie=$(printf '%s' "$list" | python3 -c 'import json,sys
e=json.load(sys.stdin)
print(e[0]["files"][0] if e and e[0].get("files") else "")' 2>/dev/null || true)
  if [ -z "$movie" ] || [ ! -f "$movie" ]; then
    printf '%-8s %-10.2f %-10s %-9s %s\n' "${t}s" "$captured" "none" "0" "(nothing recovered: $(tail -n 1 "$work/recover-$t.log"))"
    continue
  fi
  duration=$(ffprobe -v error -select_streams v:0 -show_entries format=duration -of csv=p=0 "$movie")
  frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$movie")
  fraction=$(python3 -c "print($duration / $captured)")
  printf '%-8s %-10.2f %-10.2f %-9.3f %s\n' "${t}s" "$captured" "$duration" "$fraction" "$frames"
done
