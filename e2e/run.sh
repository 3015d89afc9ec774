#!/usr/bin/env bash
# Runs the end-to-end tests against the real program in a real window under Xvfb,
# with a session bus of their own and openbox as the window manager (without one, keeping a
# window above others and maximising do nothing). Usage: e2e/run.sh [BUILD_DIR] [vitest filters...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
shift || true
export QUILLORY_BIN="$PWD/$BUILD/bin/quillory"
export GDK_BACKEND=x11
export NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- e2e/with-wm.sh \
  npx vitest run --config e2e/vitest.config.ts "$@"
