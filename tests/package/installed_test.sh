#!/bin/sh
# The Debian package as a player gets it: checked with lintian and desktop-file-validate, unpacked
# into a temporary root (no system install), and run from there: the unpacked NimbrelHalvPro under
# Xvfb with openbox beside gamesim loading the unpacked plug-in, one job played and stored, every
# resource loaded from the unpacked folders. Then the plug-in placement command in a made-up Steam
# library. Run isolated (tests/isolate.sh): HOME and the data folders are temporary.
# usage: installed_test.sh PACKAGE.deb BIN_DIR (gamesim, xshot and test_backend come from BIN_DIR)
set -eu
deb=$(realpath "$1")
bin=$(realpath "$2")
src=$(cd "$(dirname "$0")/../.." && pwd)
out=${PACKAGE_TEST_OUT:-$(dirname "$deb")/package-test}
rm -rf "$out"
mkdir -p "$out"
fail() { echo "FAIL: $*" >&2; exit 1; }
pids=""
cleanup() { for p in $pids; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

echo "== lintian $deb"
# lintian refuses nothing as root but says so; only its findings count.
lint=0
lintian --fail-on error "$deb" >"$out/lintian.out" 2>&1 || lint=$?
grep -v "running with root privileges" "$out/lintian.out" || true
[ "$lint" = 0 ] || fail "lintian reported errors"

root=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-pkg.XXXXXX")
dpkg-deb -x "$deb" "$root"
app_dir=$root/usr/lib/nimbrel-halvesta
echo "== desktop-file-validate"
desktop-file-validate "$root/usr/share/applications/nimbrel-halvesta.desktop" || fail "the desktop entry is not valid"
for size in 16 32 48 64 128 256; do
  [ -s "$root/usr/share/icons/hicolor/${size}x${size}/apps/nimbrel-halvesta.png" ] || fail "no ${size}px icon in the icon theme"
done
[ -s "$root/usr/share/icons/hicolor/scalable/apps/nimbrel-halvesta.svg" ] || fail "no scalable icon in the icon theme"
[ -s "$app_dir/translations/qtbase_pl.qm" ] || fail "Qt's Polish texts are not beside the program"
# The windows' texts carry emoji: a clean system gets a colour emoji font with the package.
dpkg-deb -f "$deb" Depends Recommends | grep -q "fonts-noto-color-emoji" || fail "no colour emoji font in Depends or Recommends"

# A display of its own with a window manager, as a desktop has.
exec 3>"$out/.display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids="$!"
i=0
while [ ! -s "$out/.display" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
exec 3>&-
export DISPLAY=":$(cat "$out/.display")"
openbox --sm-disable >/dev/null 2>&1 &
pids="$pids $!"
export QT_QPA_PLATFORM=xcb

# The id of the first visible window titled $1 of the program $2 (its output in $3), once it shows.
window_of() {
  found=""
  n=0
  while [ -z "$found" ] && [ $n -lt 300 ]; do
    sleep 0.2
    kill -0 "$2" 2>/dev/null || fail "the program ended at start: $(tail -n 20 "$3")"
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    n=$((n + 1))
  done
  [ -n "$found" ] || fail "no window \"$1\" appeared"
  echo "$found"
}

# SIGTERM to the program $1, as a logout or a shutdown sends it: it must end by itself with 0
# (a session ends a program that runs on hard, and so does this test, as a failure).
end_with_sigterm() {
  kill -TERM "$1"
  n=0
  while kill -0 "$1" 2>/dev/null && [ $n -lt 300 ]; do sleep 0.2; n=$((n + 1)); done
  if kill -0 "$1" 2>/dev/null; then
    kill -KILL "$1"
    fail "NimbrelHalvPro ran on after SIGTERM"
  fi
  code=0
  wait "$1" || code=$?
  pids=$(echo "$pids" | sed "s/ $1//")
  [ "$code" = 0 ] || fail "NimbrelHalvPro ended with $code after SIGTERM"
}

data=${LOCALAPPDATA:-${XDG_DATA_HOME:-$HOME/.local/share}}
# The game's documents folder with its log, as the Linux game leaves them.
docs="${XDG_DATA_HOME:-$HOME/.local/share}/Euro Truck Simulator 2"
mkdir -p "$docs/profiles/447269766572"
printf '00:00:01.000 : [profile] Loading profiles/447269766572/profile.sii\n' >"$docs/game.log.txt"
echo "== $root/usr/bin/NimbrelHalvPro --launched-from-launcher"
"$root/usr/bin/NimbrelHalvPro" --launched-from-launcher >"$out/halvpro.out" 2>&1 &
app=$!
pids="$pids $app"
window_of "Nimbrel Halvesta" "$app" "$out/halvpro.out" >/dev/null

echo "== gamesim plays a job through the unpacked plug-in"
"$bin/gamesim" --plugin "$app_dir/NimbrelHalv.so" --scenario "$src/tools/gamesim/scenarios/job_tracked.jsonl" --fps 60 \
  >"$out/gamesim.out" 2>&1 || fail "gamesim ended with $?"
db="$data/Nimbrel/Zorvik/jobs_storage.db"
i=0
jobs=0
while [ $i -lt 300 ]; do
  jobs=$(sqlite3 "file:$db?mode=ro" "SELECT COUNT(*) FROM completed_jobs" 2>/dev/null || echo 0)
  [ "$jobs" -ge 1 ] && break
  sleep 0.2
  i=$((i + 1))
done
# The whole screen, so the window manager's frame with the window's icon is in the picture.
"$bin/xshot" "$out/installed_window.png" || true
end_with_sigterm "$app"
[ "$jobs" = 1 ] || fail "$jobs jobs stored, expected 1"
echo "one job stored: $(sqlite3 "file:$db?mode=ro" "SELECT cargo || ', ' || source_city || ' -> ' || destination_city FROM completed_jobs")"

log="$data/Nimbrel/HalvestaPro/halvesta_pro.log"
[ -s "$log" ] || fail "no log at $log"
if grep -i "not found\|No stylesheet found" "$log" "$out/halvpro.out"; then
  fail "the installed program misses files (lines above)"
fi
grep -q "\[STYLE\] Loaded stylesheet: $app_dir/ui/styles/" "$log" || fail "the style sheet was not loaded from $app_dir/ui/styles"
for lang in en pl; do
  grep -q "\[i18n\] Loaded translations: $lang" "$log" "$out/halvpro.out" || fail "the $lang language file was not loaded"
done

echo "== nimbrel-halv-plugin"
plugin="$root/usr/bin/nimbrel-halv-plugin"
if "$plugin" install >"$out/place.out" 2>&1; then fail "placing succeeded without any game folder"; fi
grep -q "No game folder found" "$out/place.out" || fail "no clear line without a game folder: $(cat "$out/place.out")"
library="$HOME/Games/SteamLibrary"
steam="$HOME/.local/share/Steam"
flatpak="$HOME/.var/app/com.valvesoftware.Steam/.local/share/Steam"
# Steam keeps a leftover folder of a game it no longer has in its own folder; the game lives in
# the second library, as its manifest says. ATS comes from Flatpak Steam.
mkdir -p "$steam/steamapps/common/Euro Truck Simulator 2/bin/linux_x64"
mkdir -p "$library/steamapps/common/Euro Truck Simulator 2/bin/linux_x64" "$flatpak/steamapps/common/American Truck Simulator/bin/linux_x64"
: >"$library/steamapps/common/Euro Truck Simulator 2/bin/linux_x64/eurotrucks2"
: >"$flatpak/steamapps/common/American Truck Simulator/bin/linux_x64/amtrucks"
printf '"AppState"\n{\n\t"appid"\t\t"227300"\n\t"installdir"\t\t"Euro Truck Simulator 2"\n}\n' >"$library/steamapps/appmanifest_227300.acf"
printf '"libraryfolders"\n{\n\t"1"\n\t{\n\t\t"path"\t\t"%s"\n\t}\n}\n' "$library" >"$steam/steamapps/libraryfolders.vdf"
"$plugin" install | tee "$out/place.out"
games="$library/steamapps/common/Euro Truck Simulator 2
$flatpak/steamapps/common/American Truck Simulator"
echo "$games" | while IFS= read -r game; do
  cmp -s "$app_dir/NimbrelHalv.so" "$game/bin/linux_x64/plugins/NimbrelHalv.so" || fail "the plug-in was not placed in $game"
done
[ ! -e "$steam/steamapps/common/Euro Truck Simulator 2/bin/linux_x64/plugins/NimbrelHalv.so" ] || fail "the plug-in went into the leftover folder"
"$plugin" remove | tee "$out/remove.out"
echo "$games" | while IFS= read -r game; do
  [ ! -e "$game/bin/linux_x64/plugins/NimbrelHalv.so" ] || fail "the plug-in stayed in $game"
done

echo "== NimbrelHalvPro by its bare name from another folder, a typed login, then SIGTERM"
# A style sheet in the folder it is started from must not be taken.
elsewhere="$HOME/elsewhere"
mkdir -p "$elsewhere/ui/styles"
printf 'QMainWindow { background-color: #ff0000; }\n' >"$elsewhere/ui/styles/glass_premium.qss"
"$bin/test_backend" --ca-out "$out/backend_ca.pem" --info-out "$out/backend_origin" >"$out/backend.out" 2>&1 &
backend=$!
pids="$pids $backend"
i=0
while [ ! -s "$out/backend_origin" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ -s "$out/backend_origin" ] || fail "the test backend did not start: $(cat "$out/backend.out")"
mkdir -p "$HOME/.zorviktracker"
printf '{"backend": {"host": "%s"}}\n' "$(cat "$out/backend_origin")" >"$HOME/.zorviktracker/settings.json"
: >"$log"
(cd "$elsewhere" && PATH="$root/usr/bin:$PATH" NIMBREL_BACKEND_CA_FILE="$out/backend_ca.pem" exec NimbrelHalvPro) \
  >"$out/halvpro_login.out" 2>&1 &
app=$!
pids="$pids $app"
win=$(window_of "Log in" "$app" "$out/halvpro_login.out")
xdotool windowactivate --sync "$win"
sleep 0.3
xdotool type --delay 20 driver
xdotool key --clearmodifiers Tab
xdotool type --delay 20 secret-pass
xdotool key --clearmodifiers Return
i=0
while ! grep -q "\[LAUNCHER\] Application ready" "$log" && [ $i -lt 300 ]; do sleep 0.2; i=$((i + 1)); done
grep -q "\[LAUNCHER\] Login accepted" "$log" || fail "the typed login was not accepted: $(tail -n 20 "$log")"
grep -q "\[LAUNCHER\] Application ready" "$log" || fail "the main window did not come after the login"
"$bin/xshot" "$out/installed_after_login.png" || true
end_with_sigterm "$app"
grep -q "\[LAUNCHER\] Application closed" "$log" || fail "SIGTERM did not end through the ordinary close"
grep -q "\[STYLE\] Loaded stylesheet: $app_dir/ui/styles/" "$log" || fail "the style sheet was not loaded from $app_dir/ui/styles"
if grep -q "$elsewhere" "$log"; then fail "a resource was taken from the folder the program was started in"; fi
kill -TERM "$backend" 2>/dev/null || true
wait "$backend" || true
pids=$(echo "$pids" | sed "s/ $backend//")
rm -rf "$root"
echo "installed package: all checks passed"
