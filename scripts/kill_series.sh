#!/bin/sh
# The full kill-point series: the real program killed with SIGKILL at 20 spread moments of a job
# (waiting for the trailer, mid-drive, at the delivery, during the completion's write), each
# followed by a restart while gamesim plays on. Prints one line per kill and the totals: jobs
# stored once with their distance, rows, statistics, active rows, integrity check.
# Usage: scripts/kill_series.sh [BUILD_DIR] [KILLS]   (defaults: build/test, 20)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/test}
kills=${2:-20}
cmake --build "$build" --target desktop_kill_series_test NimbrelHalvPro gamesim NimbrelHalv
NIMBREL_KILL_POINTS=$kills sh tests/isolate.sh "$PWD/$build/bin/desktop_kill_series_test" 2>&1 |
  grep -E '^\[kill-series\]|^\[  (PASSED|FAILED) |Failure|Expected|Which is|Value of'
