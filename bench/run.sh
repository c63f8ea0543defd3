#!/usr/bin/env bash
# Runs every benchmark of KORVANE side by side with its peer and prints one table.
#   bench/run.sh            all cases
#   bench/run.sh NAME...    only bench/cases/NAME.sh
# Builds the release preset first and makes the corpora under bench/out/ (kept between runs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh" build run test bench >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null

export KORVANE_ROOT=$root
export KORVANE_BIN=$root/build-release/bin
export KORVANE_BENCH_OUT=$root/bench/out
mkdir -p "$KORVANE_BENCH_OUT"

# The corpus script cuts its output from the front of one fixed text, so the smaller corpora are
# prefixes of the 100 MB one (cut at a character boundary): it is made once.
big="$KORVANE_BENCH_OUT/corpus_100mb.txt"
[ -s "$big" ] || "$root/bench/make_corpus.sh" "$big" 100 >&2
for mb in 20; do
  f="$KORVANE_BENCH_OUT/corpus_${mb}mb.txt"
  [ -s "$f" ] || python3 -c "
import sys
data = open(sys.argv[1], 'rb').read(int(sys.argv[3]) * 1_000_000)
open(sys.argv[2], 'wb').write(data.decode('utf-8', 'ignore').encode('utf-8'))" "$big" "$f" "$mb"
done
export KORVANE_CORPUS_20=$KORVANE_BENCH_OUT/corpus_20mb.txt
export KORVANE_CORPUS_100=$KORVANE_BENCH_OUT/corpus_100mb.txt

source "$root/bench/lib.sh"

echo "KORVANE benchmarks, $(date -u +%Y-%m-%d), $(nproc) cores, $(awk '/MemTotal/{printf "%.0f GiB", $2/1048576}' /proc/meminfo), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
printf '| %-48s | %11s | %-22s | %11s | %6s | %10s | %s\n' "workload" "KORVANE" "peer" "peer time" "ratio" "peak mem" "note"
printf '|%s|\n' "$(printf -- '-%.0s' $(seq 140))"

cases=("$@")
if [ ${#cases[@]} -eq 0 ]; then
  for c in "$root"/bench/cases/*.sh; do cases+=("$(basename "$c" .sh)"); done
fi
for c in "${cases[@]}"; do
  # shellcheck source=/dev/null
  ( source "$root/bench/lib.sh"; source "$root/bench/cases/$c.sh" )
done
