#!/bin/sh
# Installs what is missing, builds, and runs the main job: the plug-in in the game simulator
# on a short scripted drive, with what it publishes shown as it runs.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBREL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --parallel
exec ./scripts/desktop_demo.sh build/release/bin
