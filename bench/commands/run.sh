#!/usr/bin/env bash
# Per-call overhead of routing, dispatch and JSON: 100,000 small commands through
# quillory-invoke (run by hand: bench/commands/run.sh [build dir] [count]).
set -euo pipefail
BUILD=${1:-build}
COUNT=${2:-100000}
BIN="$BUILD/bin/quillory-invoke"
[ -x "$BIN" ] || { echo "no $BIN: build first" >&2; exit 1; }

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
mkdir -p "$TMP/home" "$TMP/config" "$TMP/data" "$TMP/cache" "$TMP/runtime"
chmod 700 "$TMP/runtime"
export HOME="$TMP/home" XDG_CONFIG_HOME="$TMP/config" XDG_DATA_HOME="$TMP/data" \
  XDG_CACHE_HOME="$TMP/cache" XDG_RUNTIME_DIR="$TMP/runtime"

# One input per command: a pool command (is_dir), a main-thread one (get_settings) and a
# lane one (cli_status).
for cmd in is_dir get_settings cli_status; do
  case $cmd in
    is_dir) args="{\"path\":\"$TMP/home\"}" ;;
    *) args="{}" ;;
  esac
  awk -v n="$COUNT" -v c="$cmd" -v a="$args" \
    'BEGIN { for (i = 1; i <= n; i++) printf "{\"id\":%d,\"cmd\":\"%s\",\"args\":%s}\n", i, c, a }' \
    >"$TMP/$cmd.jsonl"
done
: >"$TMP/empty.jsonl"

# Wall time of one run in nanoseconds (best of three).
time_run() {
  local best=
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s%N)
    "$BIN" <"$1" >"$TMP/out" 2>/dev/null
    t1=$(date +%s%N)
    local d=$((t1 - t0))
    if [ -z "$best" ] || [ "$d" -lt "$best" ]; then best=$d; fi
  done
  echo "$best"
}

base=$(time_run "$TMP/empty.jsonl")
printf 'start-up and exit of quillory-invoke: %.1f ms\n' "$(echo "$base / 1000000" | bc -l)"
for cmd in is_dir get_settings cli_status; do
  t=$(time_run "$TMP/$cmd.jsonl")
  answered=$(grep -c '"id"' "$TMP/out" || true)
  per=$(echo "($t - $base) / $COUNT / 1000" | bc -l)
  printf '%-13s %d calls, %d answered: %.2f us per call\n' "$cmd" "$COUNT" "$answered" "$per"
done
