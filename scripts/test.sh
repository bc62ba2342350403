#!/bin/sh
# Installs what is missing, builds everything with AddressSanitizer and UBSan (and the Windows
# plug-in with mingw-w64), runs every test.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNIMBREL_SANITIZE=ON >/dev/null
cmake --build build/test --parallel
# The Windows plug-in and its tools, cross-built; windows_wine_plugin_test runs them under Wine.
cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build/win --parallel
# The sanitizer's allocator keeps freed blocks by design, so what the plug-in gives back to the
# system is checked in a plain optimised build.
cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/rel --target plugin_ws_server_test --parallel
(cd build/rel && ctest --output-on-failure -R '^plugin_ws_server_test$' --timeout 600)
# The Debian package, built from the optimised build and run unpacked as a player would run it.
cmake --build build/rel --target nimbrel_install_set gamesim xshot test_backend --parallel
(cd build/rel && rm -f ./*.deb && cpack -G DEB >/dev/null)
tests/isolate.sh "$PWD/tests/package/installed_test.sh" "$(ls "$PWD"/build/rel/nimbrel-halvesta_*.deb)" "$PWD/build/rel/bin"
export NIMBREL_REQUIRE_WINE=1
cd build/test
ctest --output-on-failure -j"$(nproc)" --timeout 600
