#!/bin/sh
# A scripted job played to the real plug-in in the game simulator, with the application's
# services running headless beside it: the job's life as they see it, and the stored row.
set -eu
bin=${1:-build/release/bin}
root=$(cd "$(dirname "$0")/.." && pwd)
data=${XDG_DATA_HOME:-$HOME/.local/share}
log="$data/Euro Truck Simulator 2/nimbrel_sdk.log"
mkdir -p "$data/Euro Truck Simulator 2"
# The demo keeps its job database and job files apart from the application's own.
work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-demo.XXXXXX")
echo "== plug-in $bin/NimbrelHalv.so in the game simulator, playing a whole job"
"$bin/gamesim" --plugin "$bin/NimbrelHalv.so" --scenario "$root/tools/gamesim/scenarios/job_tracked.jsonl" \
  --fps 60 >"$work/gamesim.out" 2>&1 &
sim=$!
sleep 1
"$bin/blockinfo" --wait || true
echo "== the local test backend (HTTPS on 127.0.0.1, its own test certificate authority)"
"$bin/test_backend" --ca-out "$work/backend_ca.pem" --info-out "$work/backend_origin" >"$work/backend.out" 2>&1 &
backend=$!
for _ in 1 2 3 4 5 6 7 8 9 10; do [ -s "$work/backend_origin" ] && break; sleep 0.5; done
head -n 1 "$work/backend.out"
echo "== the application's services, headless (job database and job files in $work)"
NIMBREL_BACKEND_CA_FILE="$work/backend_ca.pem" NIMBREL_BACKEND_PASSWORD=secret-pass \
  "$bin/halvrun" --db "$work/jobs_storage.db" --storage "$work/storage" --until-delivered --seconds 60 \
  --backend "$(cat "$work/backend_origin")" --user driver || true
wait $sim
kill $backend 2>/dev/null || true
wait $backend 2>/dev/null || true
echo "== what the backend received"
tail -n +2 "$work/backend.out"
echo "== job journal"
for f in "$work"/storage/job_events/*.json; do
  [ -f "$f" ] && echo "$f" && tail -n 14 "$f"
done
echo "== plug-in log: $log"
head -n 8 "$log"
echo "..."
tail -n 4 "$log"
