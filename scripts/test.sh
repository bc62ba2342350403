#!/bin/sh
# Installs what is missing, builds everything with AddressSanitizer and UBSan, runs every test.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNIMBREL_SANITIZE=ON >/dev/null
cmake --build build/test --parallel
cd build/test
ctest --output-on-failure -j"$(nproc)" --timeout 600
