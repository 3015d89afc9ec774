#!/usr/bin/env bash
# Runs the end-to-end tests against the real program in real windows under Xvfb. The files are
# spread over workers where the cores allow: E2E_WORKERS of them, by default one per three cores
# rounded (two cores: one; eight: three). Each worker has a display, a window manager (openbox: without one, keeping a
# window above others and maximising do nothing) and a session bus of its own, and runs one file
# at a time, so every test is still alone in its window.
# Usage: e2e/run.sh [BUILD_DIR] [vitest filters...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
shift || true
export QUILLORY_BIN="$PWD/$BUILD/bin/quillory"
export GDK_BACKEND=x11
export NO_AT_BRIDGE=1
workers="${E2E_WORKERS:-$(( ($(nproc) + 1) / 3 ))}"
(( workers >= 1 )) || workers=1
export E2E_WORKERS="$workers"

seats="$(mktemp -d)"
pids=()
cleanup() {
  (( ${#pids[@]} )) && kill "${pids[@]}" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$seats"
}
trap cleanup EXIT

# One seat: Xvfb picks a free display and names it on a descriptor; then the bus and openbox.
displays=()
buses=()
for i in $(seq "$workers"); do
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$seats/display-$i" >"$seats/xvfb-$i.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$seats/display-$i" ] && break; sleep 0.1; done
  [ -s "$seats/display-$i" ] || { echo "e2e/run.sh: Xvfb did not start" >&2; cat "$seats/xvfb-$i.log" >&2; exit 1; }
  display=":$(head -n1 "$seats/display-$i")"
  dbus-daemon --session --nofork --print-address=3 3>"$seats/bus-$i" 2>"$seats/bus-$i.log" &
  pids+=($!)
  DISPLAY="$display" openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$seats/bus-$i" ] && break; sleep 0.1; done
  [ -s "$seats/bus-$i" ] || { echo "e2e/run.sh: the session bus did not start" >&2; cat "$seats/bus-$i.log" >&2; exit 1; }
  for _ in $(seq 50); do
    DISPLAY="$display" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  displays+=("$display")
  buses+=("$(head -n1 "$seats/bus-$i")")
done

# e2e/seat.ts gives each worker its seat; the runner's own process takes the first.
export E2E_DISPLAYS="${displays[*]}"
export E2E_BUSES="$(printf '%s\n' "${buses[@]}")"
export DISPLAY="${displays[0]}"
export DBUS_SESSION_BUS_ADDRESS="${buses[0]}"
echo "e2e: $workers worker(s) on displays ${displays[*]}"
npx vitest run --config e2e/vitest.config.ts "$@"
