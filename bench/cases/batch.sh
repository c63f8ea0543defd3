# Batch analysis of the 100 MB corpus stored as 10 entity databases, beside the plain Python
# script that counts the same letters, words, pairs and triples with collections.Counter.
dbdir=$KORVANE_BENCH_OUT/batch_dbs
if [ ! -s "$dbdir/part009.db" ]; then
  rm -rf "$dbdir"
  "$KORVANE_BIN/bench_batch" make "$KORVANE_CORPUS_100" "$dbdir" 10
fi
read -r secs words distinct pairs triples < <("$KORVANE_BIN/bench_batch" run "$dbdir")
best_of 2 ours "$KORVANE_BIN/korvane-cli" batch "$dbdir"
measure py python3 "$KORVANE_ROOT/bench/python_baseline.py" "$dbdir"/*.db
ratio_mem=$(awk -v a="${ours#* }" -v b="${py#* }" 'BEGIN{ printf "%.2f", a / b }')
speedup=$(awk -v a="${ours% *}" -v b="${py% *}" 'BEGIN{ printf "%.1f", b / a }')
row "batch, 100 MB corpus in 10 entities (korvane-cli)" "${ours% *}" "python_baseline.py" "${py% *}" "${ours#* }" \
  "${speedup}x faster, memory ${ratio_mem} of Python's $(awk -v k="${py#* }" 'BEGIN{printf "%.0f MiB", k/1024}'); $words words, $distinct distinct, $pairs pairs, $triples triples; in-process ${secs} s"
