# Shared helpers of the benchmark cases; sourced by run.sh and by each case.
# measure OUTVAR CMD...: runs CMD with output discarded, sets OUTVAR to "seconds peak_kib", the
# seconds to the millisecond (see bench_measure.cpp).
measure() {
  local __var=$1; shift
  local __measured
  __measured=$("$KORVANE_BIN/bench_measure" "$@") || { echo "bench: command failed: $*" >&2; return 1; }
  printf -v "$__var" '%s' "$__measured"
}

# best_of N OUTVAR CMD...: the fastest of N runs (seconds), with the peak memory of that run.
best_of() {
  local n=$1 __var=$2; shift 2
  local best="" r
  for _ in $(seq "$n"); do
    measure r "$@"
    if [ -z "$best" ] || awk -v a="${r% *}" -v b="${best% *}" 'BEGIN{exit !(a<b)}'; then best=$r; fi
  done
  printf -v "$__var" '%s' "$best"
}

# row WORKLOAD OURS_SECONDS PEER_NAME PEER_SECONDS PEAK_KIB [NOTE]: one line of the table.
row() {
  local ratio="-"
  if [ "$4" != "-" ]; then ratio=$(awk -v a="$2" -v b="$4" 'BEGIN{ if (b > 0) printf "%.2f", a / b; else print "-" }'); fi
  local mem; mem=$(awk -v k="$5" 'BEGIN{ printf "%.1f MiB", k / 1024 }')
  printf '| %-48s | %9s s | %-22s | %9s s | %6s | %10s | %s\n' "$1" "$2" "$3" "$4" "$ratio" "$mem" "${6:-}"
}

# mb_per_s BYTES SECONDS
mb_per_s() { awk -v b="$1" -v s="$2" 'BEGIN{ if (s > 0) printf "%.0f MB/s", b / 1e6 / s; else print "-" }'; }
