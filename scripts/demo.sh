#!/bin/sh
# A short scripted drive of the plug-in in the game simulator.
set -eu
bin=${1:-build/release/bin}
root=$(cd "$(dirname "$0")/.." && pwd)
data=${XDG_DATA_HOME:-$HOME/.local/share}
log="$data/Euro Truck Simulator 2/nimbrel_sdk.log"
mkdir -p "$data/Euro Truck Simulator 2"
echo "== plug-in $bin/NimbrelHalv.so in the game simulator"
"$bin/gamesim" --plugin "$bin/NimbrelHalv.so" --scenario "$root/tools/gamesim/scenarios/demo.jsonl" --fps 60 &
sim=$!
sleep 1
"$bin/blockinfo" --wait || true
for tool in "$bin/halvprobe"; do
  [ -x "$tool" ] && "$tool" --seconds 8 || true
done
wait $sim
echo "== plug-in log: $log"
head -n 12 "$log"
echo "..."
tail -n 4 "$log"
