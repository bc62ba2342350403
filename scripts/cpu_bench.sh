#!/bin/sh
# What NimbrelHalvPro costs beside the game: the program in launcher mode under Xvfb + openbox,
# gamesim playing a job through the real plug-in at 10 snapshots a second. Prints the program's
# CPU time as a percentage of one core and its resident size, idle (no game) and during the job,
# over windows of the same length, with gamesim's CPU over the same job window beside it.
#
#   scripts/cpu_bench.sh [--bin DIR] [--window SECONDS] [--overlay on|off|switched-off] [--runs N]
#   scripts/cpu_bench.sh [--bin DIR] --starts N
#
# --starts N instead times N starts: from the exec of the program to its main window mapped
# (min / median / max); nothing else is measured then.
# --overlay off never shows the overlay; switched-off shows it and switches it off again with
# the same button before the measuring starts.
# Use an optimised build (build/rel). Every run has its own HOME, data and working folder, so
# nothing of the user's is read or written. With --runs N the figures of each run are printed
# and then their medians. PERF_DATA=file also records the job's window with perf (PERF_FREQ
# samples a second, 499 when not set).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/rel/bin
window=60
overlay=off
runs=1
starts=0
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin=$2; shift 2 ;;
    --window) window=$2; shift 2 ;;
    --overlay) overlay=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --starts) starts=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
bin=$(cd "$bin" && pwd)
for f in NimbrelHalvPro gamesim NimbrelHalv.so; do
  [ -e "$bin/$f" ] || { echo "missing $bin/$f (build NimbrelHalvPro gamesim NimbrelHalv)" >&2; exit 2; }
done
hz=$(getconf CLK_TCK)

pids=""
cleanup() { for p in $pids; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

# A job that is driven for the whole window: one snapshot of the plug-in every 6 frames at
# 60 frames a second, the odometer, the distance to go and the fuel changing with each, the
# game clock a minute every 3 s.
scenario() {
  secs=$1
  cat <<'EOF'
{"config": "truck", "attrs": [["brand_id", null, "string", "scania"], ["brand", null, "string", "Scania"], ["id", null, "string", "vehicle.scania.s_2016"], ["name", null, "string", "S"], ["fuel.capacity", null, "float", 1200.0]]}
{"channel": "game.time", "value": 600}
{"channel": "truck.engine.enabled", "value": true}
{"channel": "truck.odometer", "value": 1000.0}
{"channel": "truck.fuel.amount", "value": 800.0}
{"frames": 120}
{"channel": "truck.navigation.distance", "value": 400000.0}
{"channel": "truck.navigation.time", "value": 20000}
{"config": "job", "attrs": [["cargo.id", null, "string", "apples"], ["cargo", null, "string", "Apples"], ["cargo.mass", null, "float", 18000.0], ["destination.city.id", null, "string", "berlin"], ["destination.city", null, "string", "Berlin"], ["destination.company.id", null, "string", "tesco"], ["destination.company", null, "string", "Tesco"], ["source.city.id", null, "string", "praha"], ["source.city", null, "string", "Praha"], ["source.company.id", null, "string", "agrominta"], ["source.company", null, "string", "Agrominta"], ["income", null, "u64", 52500], ["delivery.time", null, "u64", 52800], ["cargo.loaded", null, "bool", false], ["job.market", null, "string", "freight_market"], ["planned_distance.km", null, "u32", 400]]}
{"gameplay": "job.finished", "attrs": []}
{"frames": 12}
{"sleep_ms": 3500}
{"channel": "trailer.connected", "value": true}
{"frames": 1}
{"config": "trailer", "attrs": [["id", null, "string", "scs_box.curtainside"], ["brand_id", null, "string", "krone"], ["brand", null, "string", "Krone"], ["name", null, "string", "Profi Liner"], ["body.type", null, "string", "curtainside"]]}
{"frames": 12}
{"channel": "truck.speed", "value": 22.0}
{"channel": "truck.engine.rpm", "value": 1400.0}
EOF
  awk -v n=$((secs * 10)) 'BEGIN {
    for (i = 1; i <= n; i++) {
      printf "{\"channel\": \"truck.odometer\", \"value\": %.4f}\n", 1000.0 + i * 0.0022
      printf "{\"channel\": \"truck.navigation.distance\", \"value\": %.1f}\n", 400000.0 - i * 2.2
      printf "{\"channel\": \"truck.navigation.time\", \"value\": %d}\n", 20000 - i / 10
      printf "{\"channel\": \"truck.fuel.amount\", \"value\": %.4f}\n", 800.0 - i * 0.0008
      if (i % 30 == 0) printf "{\"channel\": \"game.time\", \"value\": %d}\n", 600 + i / 30
      print "{\"frames\": 6}"
    }
  }'
}

# utime + stime of a process, in clock ticks.
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# CPU % of one core over the next $2 seconds, and the resident size at the end (MiB). With a
# third argument, that process's CPU % over the same seconds follows.
measure() {
  t0=$(ticks "$1"); o0=$(if [ $# -gt 2 ]; then ticks "$3"; else echo 0; fi); s0=$(date +%s.%N)
  sleep "$2"
  t1=$(ticks "$1"); o1=$(if [ $# -gt 2 ]; then ticks "$3"; else echo 0; fi); s1=$(date +%s.%N)
  echo "$t0 $t1 $s0 $s1 $(rss_kib "$1") $o0 $o1" | awk -v hz="$hz" -v other=$# '{
    d = $4 - $3
    printf "%.2f %.1f", ($2 - $1) / hz / d * 100, $5 / 1024
    if (other > 2) printf " %.2f", ($7 - $6) / hz / d * 100
  }'
}

# A fresh HOME, data and working folder in $tmp, an Xvfb display with openbox on it.
start_display() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-bench.XXXXXX")
  mkdir -p "$tmp/home" "$tmp/work" "$tmp/home/.local/share/Euro Truck Simulator 2"
  export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CONFIG_HOME="$tmp/home/.config"
  export XDG_CACHE_HOME="$tmp/home/.cache" LOCALAPPDATA="$tmp/home/.local/share"
  exec 3>"$tmp/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  pids="$xvfb"
  i=0
  while [ ! -s "$tmp/display" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  exec 3>&-
  export DISPLAY=":$(cat "$tmp/display")" QT_QPA_PLATFORM=xcb
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  pids="$pids $wm"
}

stop_display() {
  kill "$wm" "$xvfb" 2>/dev/null || true
  wait "$wm" "$xvfb" 2>/dev/null || true
  pids=""
  rm -rf "$tmp" 2>/dev/null || true
}

# Starts the program in launcher mode ($app) and waits at most 30 s for its main window ($win).
start_program() {
  (cd "$tmp/work" && exec "$bin/NimbrelHalvPro" --launched-from-launcher) >"$tmp/halvpro.out" 2>&1 &
  app=$!
  pids="$pids $app"
  win=""
  i=0
  while [ -z "$win" ] && [ $i -lt 1500 ]; do
    win=$(xdotool search --onlyvisible --name "Nimbrel Halvesta" 2>/dev/null | head -n 1 || true)
    [ -n "$win" ] || sleep 0.02
    i=$((i + 1))
  done
  [ -n "$win" ] || { echo "the main window did not appear" >&2; cat "$tmp/halvpro.out" >&2; exit 1; }
}

# Seconds from the exec of the program to its main window mapped.
one_start() {
  start_display
  s0=$(date +%s.%N)
  start_program
  s1=$(date +%s.%N)
  kill -TERM "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  stop_display
  echo "$s0 $s1" | awk '{ printf "%.3f", $2 - $1 }'
}

one_run() {
  start_display
  start_program
  if [ "$overlay" = on ] || [ "$overlay" = switched-off ]; then
    # The OVERLAY button of the top bar, pressed as a player would.
    sleep 2
    press_overlay "$win"
  fi
  if [ "$overlay" = switched-off ]; then
    sleep 3
    press_overlay "$win"
  fi
  sleep 5
  idle=$(measure "$app" "$window")
  scenario "$((window + 20))" >"$tmp/job.jsonl"
  "$bin/gamesim" --plugin "$bin/NimbrelHalv.so" --scenario "$tmp/job.jsonl" --fps 60 >"$tmp/gamesim.out" 2>&1 &
  sim=$!
  pids="$pids $sim"
  # Connection, job start and the first refreshes are left out of the window.
  sleep 10
  # PERF_DATA=file records call graphs of the program over the job's window (profiling only:
  # the recording itself costs CPU, so its figures are not comparable).
  [ "${PERF_DATA:-}" ] && perf record -q -g --call-graph dwarf,16384 -F "${PERF_FREQ:-499}" -p "$app" -o "$PERF_DATA" -- sleep "$window" >/dev/null 2>&1 &
  job=$(measure "$app" "$window" "$sim")
  [ "${SHOTS_DIR:-}" ] && { mkdir -p "$SHOTS_DIR"; "$bin/xshot" "$SHOTS_DIR/bench_job_$overlay.png" "$win" || true; }
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  kill -TERM "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  if ! grep -q "\[TELEMETRY\] Connected to DLL WebSocket" "$tmp/home/.local/share/Nimbrel/HalvestaPro/halvesta_pro.log" 2>/dev/null; then
    echo "the program never connected to the plug-in" >&2
    exit 1
  fi
  stop_display
  echo "$idle $job"
}

# Presses the top bar's OVERLAY button: it sits at the right end of the bar.
press_overlay() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove --window "$1" $((WIDTH - 70)) 34 click 1
}

if [ "$starts" -gt 0 ]; then
  all=""
  n=1
  while [ $n -le "$starts" ]; do
    t=$(one_start)
    printf 'start %d: window mapped after %s s\n' "$n" "$t"
    all="$all$t
"
    n=$((n + 1))
  done
  printf '%s' "$all" | sort -n | awk 'NF { a[++n] = $1 } END {
    m = (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    printf "exec -> main window mapped over %d starts: min %.3f s, median %.3f s, max %.3f s\n", n, a[1], m, a[n]
  }'
  exit 0
fi

results=""
n=1
while [ $n -le "$runs" ]; do
  r=$(one_run)
  set -- $r
  printf 'run %d (overlay %s, %ss windows): idle %s %% RSS %s MiB | job %s %% RSS %s MiB | gamesim %s %% | ratio %s\n' \
    "$n" "$overlay" "$window" "$1" "$2" "$3" "$4" "$5" "$(echo "$3 $5" | awk '{ printf "%.2f", ($2 > 0) ? $1 / $2 : 0 }')"
  results="$results$r
"
  n=$((n + 1))
done
if [ "$runs" -gt 1 ]; then
  med() { printf '%s' "$results" | awk -v c="$1" 'NF { print $c }' | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
  ratios=$(printf '%s' "$results" | awk 'NF { print ($5 > 0) ? $3 / $5 : 0 }' | sort -n | awk '{ a[NR] = $1 } END { printf "%.2f", (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }')
  printf 'median of %d (overlay %s): idle %s %% RSS %s MiB | job %s %% RSS %s MiB | gamesim %s %% | ratio %s\n' \
    "$runs" "$overlay" "$(med 1)" "$(med 2)" "$(med 3)" "$(med 4)" "$(med 5)" "$ratios"
fi
