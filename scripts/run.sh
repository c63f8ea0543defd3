#!/usr/bin/env bash
# Installs what KORVANE needs, builds it and starts the application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
./scripts/install-deps.sh
cmake --preset dev
cmake --build --preset dev
exec ./build/bin/korvane "$@"
