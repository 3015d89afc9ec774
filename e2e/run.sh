#!/usr/bin/env bash
# Runs the end-to-end tests against the real program in a real window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
export QUILLORY_BIN="$PWD/$BUILD/bin/quillory"
if ls e2e/*.test.ts >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- npx vitest run --config e2e/vitest.config.ts
fi
echo "no end-to-end tests yet"
