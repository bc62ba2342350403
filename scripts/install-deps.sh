#!/bin/sh
# Installs the Debian packages listed in packages.txt that this machine lacks.
set -eu
cd "$(dirname "$0")/.."
packages=$(grep -v '^#' packages.txt | grep -v '^$')
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
# shellcheck disable=SC2086
$SUDO apt-get install -y $packages
