# korvane-batch-mpi on 1, 2 and 4 processes of this machine beside korvane-cli batch on the same
# databases: wall time, the peak memory of the largest process (its share against the single
# process's whole) and the bytes the processes sent one another (from --stats).
#
# The databases: $KORVANE_MPI_DBS when set; else the 1 GB synthetic corpus in 10 databases
# (bench/make_zipf_corpus.py, made once in bench/out/) where the generator is present; else
# the 100 MB corpus in 10 databases of the batch case.
mpirun_bin=$(command -v mpirun || true)
if [ ! -x "$KORVANE_BIN/korvane-batch-mpi" ] || [ -z "$mpirun_bin" ]; then
  row "batch over MPI processes" "-" "-" "-" 0 "skipped: korvane-batch-mpi or mpirun not built/installed"
  return 0
fi
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_rmaps_base_oversubscribe=1

if [ -n "${KORVANE_MPI_DBS:-}" ]; then
  dbdir=$KORVANE_MPI_DBS
  label=$(basename "$dbdir")
elif [ -f "$KORVANE_ROOT/bench/make_zipf_corpus.py" ]; then
  corpus=$KORVANE_BENCH_OUT/zipf_1000mb.txt
  dbdir=$KORVANE_BENCH_OUT/zipf_1000mb_10db  # the scale case's databases
  [ -s "$corpus" ] || python3 "$KORVANE_ROOT/bench/make_zipf_corpus.py" "$corpus" 1000 >&2
  if [ ! -s "$dbdir/part009.db" ]; then
    rm -rf "$dbdir"
    "$KORVANE_BIN/bench_batch" make "$corpus" "$dbdir" 10 >&2
  fi
  label="1 GB zipf corpus in 10 entities"
else
  dbdir=$KORVANE_BENCH_OUT/batch_dbs
  if [ ! -s "$dbdir/part009.db" ]; then
    rm -rf "$dbdir"
    "$KORVANE_BIN/bench_batch" make "$KORVANE_CORPUS_100" "$dbdir" 10
  fi
  label="100 MB corpus in 10 entities"
fi

repeat=${KORVANE_MPI_REPEAT:-1}
best_of "$repeat" single "$KORVANE_BIN/korvane-cli" batch --relationships "$dbdir"
row "batch --relationships, $label (korvane-cli)" "${single% *}" "-" "-" "${single#* }" "one process"

for np in 1 2 4; do
  best=""
  for _ in $(seq "$repeat"); do
    stats=$(mktemp)
    /usr/bin/time -f '%e' -o "$stats.time" "$mpirun_bin" -np "$np" "$KORVANE_BIN/korvane-batch-mpi" \
      --stats --relationships "$dbdir" >/dev/null 2>"$stats" || { echo "bench: mpi run failed" >&2; cat "$stats" >&2; }
    secs=$(tail -n 1 "$stats.time")
    # "...: rank R of N: peak memory X MiB, counting C s, total T s, bytes sent B"
    peak=$(awk '/stats: rank/ { for (i = 1; i <= NF; i++) if ($i == "memory") m = $(i + 1); if (m > max) max = m } END { printf "%.0f", max * 1024 }' "$stats")
    sent=$(awk '/stats: rank/ { s += $NF } END { printf "%.0f", s }' "$stats")
    rm -f "$stats" "$stats.time"
    if [ -z "$best" ] || awk -v a="$secs" -v b="${best%% *}" 'BEGIN{exit !(a<b)}'; then
      best="$secs $peak $sent"
    fi
  done
  read -r secs peak sent <<<"$best"
  share=$(awk -v a="$peak" -v b="${single#* }" 'BEGIN{ printf "%.2f", a / b }')
  row "batch over MPI, -np $np, $label" "$secs" "korvane-cli batch" "${single% *}" "$peak" \
    "largest process ${share} of one process's memory; $(awk -v b="$sent" 'BEGIN{printf "%.1f MB", b / 1e6}') sent between processes"
done
