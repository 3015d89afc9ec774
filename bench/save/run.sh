#!/usr/bin/env bash
# save_atomic against the bare loop on 1 KB and 1 MB contents (run by hand:
# bench/save/run.sh [build dir] [folder on the disk to measure]). Target: ratio <= 1.2.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
[ -f "$BUILD/libquillory_core.a" ] || { echo "no $BUILD/libquillory_core.a: build first" >&2; exit 1; }
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
c++ -std=c++20 -O2 -I"$ROOT/native" -I"$ROOT/native/src" "$HERE/save_bench.cpp" "$BUILD/libquillory_core.a" \
  -lfmt $(pkg-config --libs libsodium gio-2.0 libbrotlidec libcurl) -pthread -o "$OUT/save_bench"
"$OUT/save_bench" "${2:-${TMPDIR:-/tmp}}"
