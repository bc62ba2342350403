#!/bin/sh
# The kill series: the real program killed with SIGKILL at random moments of a job, uniform over
# the whole job from before the offer to after the game delivered (the game drives on at 60-90
# km/h while the program is down), each kill followed by a restart after a random time; then the
# start orders (the program first with the game 45 s and 120 s later, the game onto another save
# and back, a delivery while the program is down, the snapshots pausing). Prints the seed, one
# line per kill and the totals: jobs stored once with their distance, rows, statistics, active
# rows, integrity check.
# Usage: scripts/kill_series.sh [BUILD_DIR] [KILLS] [SEED]   (defaults: build/test, 40, from the clock)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/test}
kills=${2:-40}
seed=${3:-}
cmake --build "$build" --target desktop_kill_series_test desktop_start_order_test NimbrelHalvPro gamesim NimbrelHalv
env NIMBREL_KILL_POINTS=$kills ${seed:+NIMBREL_KILL_SEED=$seed} sh tests/isolate.sh "$PWD/$build/bin/desktop_kill_series_test" \
  --gtest_filter='*WhateverMoment*' 2>&1 |
  grep -E '^\[kill-series\]|^\[  (PASSED|FAILED) |Failure|Expected|Which is|Value of'
NIMBREL_GAME_LATER_S=120 sh tests/isolate.sh "$PWD/$build/bin/desktop_start_order_test" 2>&1 |
  grep -E '^\[ +(OK|FAILED) +\]|Failure|Expected|Which is|Value of'
