#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, address and undefined-behaviour sanitizers) in
# build-fuzz/ and runs each one for a bounded time, starting from the seeds in
# fuzz/corpus/<target>/. What the fuzzers add to the corpus stays in build-fuzz/corpus/, a
# failing input in build-fuzz/artifacts/. Exits non-zero when any target fails.
#
#   fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]   run (default 60 s, every target)
#   fuzz/run.sh --seeds                            rewrite the seed corpora
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}
all_targets=(text_reader pdf_reader page_text entity_file entity_rows tokenizer)
"$root/scripts/install-deps.sh" build fuzz >/dev/null

configure() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BUILD_FUZZ=ON -DKORVANE_BUILD_GUI=OFF \
    -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF >/dev/null
}

if [ "${1:-}" = "--seeds" ]; then
  configure
  cmake --build "$build" -j2 --target fuzz_make_seeds
  rm -rf "$root/fuzz/corpus"
  "$build/bin/fuzz_make_seeds" "$root/fuzz/corpus"
  exit 0
fi

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")

# The longest input each target is given: about twice its largest seed.
max_len() {
  case "$1" in
    entity_file) echo 65536 ;;
    pdf_reader) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

configure
cmake --build "$build" -j2 --target $(printf 'fuzz_%s ' "${targets[@]}")

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LC_ALL=C.UTF-8
mkdir -p "$build/artifacts" "$build/logs"
summary=()
status=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  log="$build/logs/$t.log"
  echo "== $t: ${seconds}s"
  if "$build/bin/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -max_len="$(max_len "$t")" -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$t-" "$corpus" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
    grep -E 'ERROR|FUZZ_CHECK|runtime error|Test unit written' "$log" | head -5 || true
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  summary+=("$(printf '%-12s %-6s %12s execs  corpus %s files' "$t" "$result" "${execs:-?}" \
    "$(find "$corpus" -type f | wc -l)")")
done
echo "== summary (${seconds}s per target; logs in $build/logs)"
printf '%s\n' "${summary[@]}"
exit $status
