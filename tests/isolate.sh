#!/bin/sh
# Runs one test program in a world of its own: a fresh HOME and XDG folders, and where the
# machine allows it, a private /dev/shm and loopback network, so test programs that all use
# the block name and port 9001 can run side by side.
set -u
work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-test.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/home" "$work/tmp"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config" \
       XDG_CACHE_HOME="$work/home/.cache" LOCALAPPDATA="$work/home/AppData/Local" TEMP="$work/tmp" \
       TMPDIR="$work/tmp" NIMBREL_TEST_ISOLATED=0
cd "$work" || exit 1

inner='mount -t tmpfs -o mode=1777 tmpfs /dev/shm && ip link set lo up && NIMBREL_TEST_ISOLATED=1 exec "$@"'
if [ "$(id -u)" = 0 ] && unshare --mount --net --fork true 2>/dev/null; then
  unshare --mount --net --fork sh -c "$inner" sh "$@"
elif unshare --map-root-user --mount --net --fork true 2>/dev/null; then
  unshare --map-root-user --mount --net --fork sh -c "$inner" sh "$@"
else
  # No namespaces here: the tests still run, but CTest serialises them (RESOURCE_LOCK).
  "$@"
fi
