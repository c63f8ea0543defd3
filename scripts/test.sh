#!/usr/bin/env bash
# Installs what KORVANE needs, builds it with warnings as errors and runs every test: the core,
# the command line and the window (on Qt's offscreen platform). Then proves that the core
# library and its tests build and pass without Qt, and that they pass under the sanitizers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
./scripts/install-deps.sh build run test
./scripts/check-format.sh

export LC_ALL=C.UTF-8
export QT_QPA_PLATFORM=offscreen

cmake --preset ci
cmake --build --preset ci
ctest --preset ci -j"$(nproc)"

echo "== core without Qt =="
cmake -S . -B build-core -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BUILD_GUI=OFF \
  -DKORVANE_BUILD_BENCH=OFF -DKORVANE_WARNINGS_AS_ERRORS=ON
cmake --build build-core
ctest --test-dir build-core --output-on-failure -j"$(nproc)"

# The core, the CLI and their tests again under the address and undefined-behaviour
# sanitizers with leak checks on (the window's tests under them: `ctest --preset asan`, see
# RELIABILITY.md).
echo "== core under the sanitizers =="
cmake -S . -B build-asan-core -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON \
  -DKORVANE_BUILD_GUI=OFF -DKORVANE_BUILD_BENCH=OFF
cmake --build build-asan-core
# intercept_tls_get_addr=0: the runtime of GCC 12 takes a thread-local block that happens to
# start 16 bytes into a page for one with the header of glibc before 2.25 and reads a bogus
# range before it, and the leak checker's tracer then dies at exit with no leak to report
# (seen with the PDF plugin's libraries, depending only on where malloc placed the block).
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan-core --output-on-failure -j"$(nproc)"
