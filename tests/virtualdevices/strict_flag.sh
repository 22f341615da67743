#!/usr/bin/env bash
# CI's strict flag: with KESTREL_REQUIRE_DEVICES=1 a test whose real part
# cannot start fails and names what is missing; without it, it skips. Tried on
# the two kinds of rig test, the end-to-end script and the camera conformance
# cases, on a PATH that has every command of this machine but pipewire.
#   strict_flag.sh TEST_CAMERAS KESTREL_CLI SOURCE_DIR
set -uo pipefail
test_cameras="$1" cli="$2" src="$3"
# These runs' skips are on purpose: they stay out of the run's list of skips.
unset KESTREL_SKIP_LOG KESTREL_REQUIRE_DEVICES
work="$(mktemp -d /tmp/kestrel-strict-XXXXXX)"
trap 'rm -rf "$work"' EXIT

mkdir "$work/bin"
IFS=: read -r -a dirs <<< "$PATH"
for d in "${dirs[@]}"; do
  [ -d "$d" ] || continue
  for f in "$d"/*; do
    n="${f##*/}"
    [ "$n" = pipewire ] || [ -e "$work/bin/$n" ] || ln -s "$f" "$work/bin/$n"
  done
done
nopw="$work/bin"
PATH="$nopw" command -v pipewire >/dev/null && { echo "FAIL: pipewire still on the trimmed PATH"; exit 1; }

failures=0
check() { # NAME EXPECTED_STATUS ACTUAL_STATUS OUTPUT_FILE [TEXT]
  local name="$1" want="$2" got="$3" out="$4" text="${5:-}"
  if [ "$want" = nonzero ] && [ "$got" -ne 0 ] && [ "$got" -ne 77 ]; then :
  elif [ "$want" = "$got" ]; then :
  else echo "FAIL: $name: exit $got, wanted $want"; tail -n 20 "$out"; failures=$((failures + 1)); return; fi
  if [ -n "$text" ] && ! grep -q -- "$text" "$out"; then
    echo "FAIL: $name: the output does not say \"$text\""; tail -n 20 "$out"; failures=$((failures + 1)); return
  fi
  echo "ok: $name (exit $got)"
}

script="$src/tests/virtualdevices/record_virtual_camera.sh"
PATH="$nopw" KESTREL_REQUIRE_DEVICES=1 "$script" "$cli" "$src" > "$work/out" 2>&1
check "end-to-end script, strict" nonzero $? "$work/out" "pipewire is not installed"
PATH="$nopw" "$script" "$cli" "$src" > "$work/out" 2>&1
check "end-to-end script, not strict" 77 $? "$work/out" "SKIPPED: pipewire is not installed"

filter='*/CameraConformance.*/GstI420'
PATH="$nopw" KESTREL_REQUIRE_DEVICES=1 "$test_cameras" --gtest_filter="$filter" > "$work/out" 2>&1
check "conformance cases, strict" nonzero $? "$work/out" "pipewire is not installed"
grep -q "KESTREL_REQUIRE_DEVICES=1" "$work/out" || { echo "FAIL: the strict failure does not name the flag"; failures=$((failures + 1)); }
PATH="$nopw" "$test_cameras" --gtest_filter="$filter" > "$work/out" 2>&1
check "conformance cases, not strict" 0 $? "$work/out" "\[  SKIPPED \]"

[ "$failures" = 0 ]
