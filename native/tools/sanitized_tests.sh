#!/usr/bin/env bash
# Runs the native suite of a sanitizer build the way `make test-native` does, every process it
# starts writing its reports to a log of its own, then reads those logs: any report with a frame
# in native/ fails the run, whatever the processes' exit statuses said. Reports that the
# suppression files under native/tests/sanitizers/ silence are never written.
# usage: sanitized_tests.sh BUILD asan|tsan JOBS [ctest arguments...]
set -uo pipefail
build=$(realpath "$1") kind=$2 jobs=$3
shift 3
supp=$(cd "$(dirname "$0")/../tests/sanitizers" && pwd)
logs=$build/sanitizer-logs
rm -rf "$logs"
mkdir -p "$logs"

case $kind in
  asan)
    export ASAN_OPTIONS="log_path=$logs/report:suppressions=$supp/asan.supp:detect_leaks=1:detect_odr_violation=0"
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp"
    export UBSAN_OPTIONS="log_path=$logs/report:suppressions=$supp/ubsan.supp:print_stacktrace=1:halt_on_error=0"
    ;;
  tsan)
    export TSAN_OPTIONS="log_path=$logs/report:suppressions=$supp/tsan.supp:second_deadlock_stack=1:halt_on_error=0"
    ;;
  *)
    echo "usage: $0 BUILD asan|tsan JOBS" >&2
    exit 2
    ;;
esac

cd "$build" || exit 1
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- ctest --output-on-failure -j "$jobs" "$@"
suite=$?

# One report per block: an error's header, each leak of a leak report, each runtime error, each
# data race; a block is the project's when one of its frames lies in native/.
shopt -s nullglob
ours=0 theirs=0
for f in "$logs"/report.*; do
  counts=$(awk -v file="$f" '
    function flush() {
      if (mine) { print "=== " file ":\n" block > "/dev/stderr"; o++ } else if (frames) t++
      block = ""; mine = 0; frames = 0
    }
    /ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|^(Direct|Indirect) leak of|runtime error:|^WARNING: ThreadSanitizer|^SUMMARY:/ { flush() }
    /^SUMMARY:/ { next }
    { block = block $0 "\n" }
    /^ *#[0-9]+ / { frames = 1 }
    /(^|[ \/])native\/(src|shell|tests|qlr-proto)\/[^ ]*:[0-9]+/ { mine = 1 }
    END { flush(); print o + 0, t + 0 }' "$f")
  ours=$((ours + ${counts% *}))
  theirs=$((theirs + ${counts#* }))
done
echo "sanitizer reports with a frame in native/: $ours; others: $theirs (logs in $logs)"
[ "$suite" = 0 ] && [ "$ours" = 0 ]
