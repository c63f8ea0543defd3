#!/usr/bin/env bash
# Installs what building and running KORVANE needs, builds the application and korvane-cli
# optimised (the run preset, in build-run/, without tests or benchmarks) and starts the
# application. Arguments are passed on to it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
./scripts/install-deps.sh build run
cmake --preset run
cmake --build --preset run
exec ./build-run/bin/korvane "$@"
