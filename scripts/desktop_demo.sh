#!/bin/sh
# The desktop program beside the game simulator: gamesim plays a scripted job through the
# real plug-in while NimbrelHalvPro runs in launcher mode; screenshots of the main window are
# saved while the job runs, then both end. Without a display it runs under Xvfb + openbox.
set -eu
bin=$(cd "${1:-build/release/bin}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
shots=${SHOTS_DIR:-$root/build/screenshots}
mkdir -p "$shots"
data=${XDG_DATA_HOME:-$HOME/.local/share}
mkdir -p "$data/Euro Truck Simulator 2"
pids=""
cleanup() { for p in $pids; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

if [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a free display number and writes it to fd 3.
  exec 3>"$shots/.display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  pids="$!"
  i=0
  while [ ! -s "$shots/.display" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  exec 3>&-
  export DISPLAY=":$(cat "$shots/.display")"
  rm -f "$shots/.display"
  openbox --sm-disable >/dev/null 2>&1 &
  pids="$pids $!"
  echo "== Xvfb on $DISPLAY with openbox"
fi
export QT_QPA_PLATFORM=xcb

echo "== NimbrelHalvPro --launched-from-launcher"
# A working folder of its own: the program keeps nothing there (its files live in its data folder).
work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-desktop.XXXXXX")
(cd "$work" && exec "$bin/NimbrelHalvPro" --launched-from-launcher) >"$shots/halvpro.out" 2>&1 &
app=$!
pids="$pids $app"
win=""
i=0
while [ -z "$win" ] && [ $i -lt 100 ]; do
  sleep 0.2
  win=$(xdotool search --onlyvisible --name "Nimbrel Halvesta" 2>/dev/null | head -n 1 || true)
  i=$((i + 1))
done
[ -n "$win" ] || { echo "the main window did not appear"; exit 1; }
"$bin/xshot" "$shots/01_started.png" "$win"

echo "== gamesim plays a job through $bin/NimbrelHalv.so"
"$bin/gamesim" --plugin "$bin/NimbrelHalv.so" --scenario "$root/tools/gamesim/scenarios/job_tracked.jsonl" --fps 60 \
  >"$shots/gamesim.out" 2>&1 &
sim=$!
pids="$pids $sim"
n=2
while kill -0 "$sim" 2>/dev/null; do
  sleep 2
  "$bin/xshot" "$shots/$(printf %02d $n)_job_running.png" "$win" || true
  n=$((n + 1))
done
wait "$sim" || echo "gamesim ended with $?"
sleep 3
"$bin/xshot" "$shots/$(printf %02d $n)_game_gone.png" "$win" || true

echo "== closing the program"
kill -TERM "$app"
code=0
wait "$app" || code=$?
echo "NimbrelHalvPro exit code: $code"
log="${LOCALAPPDATA:-$data}/Nimbrel/HalvestaPro/halvesta_pro.log"
grep -E "\[TELEMETRY\] (Connected|Disconnected)|Application (ready|closed)" "$log" || true
echo "== screenshots in $shots:"
ls "$shots"/*.png
exit "$code"
