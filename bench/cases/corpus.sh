# The corpus options of korvane-cli over the 100 MB corpus in 10 entity databases (the batch
# case's): keyword in context beside grep -o -w over the same text as plain files (goal: at
# most 1.5 times grep), and batch --verify beside the plain batch (goal: at most 10% slower).
dbdir=$KORVANE_BENCH_OUT/batch_dbs
if [ ! -s "$dbdir/part009.db" ]; then
  rm -rf "$dbdir"
  "$KORVANE_BIN/bench_batch" make "$KORVANE_CORPUS_100" "$dbdir" 10
fi
textdir=$KORVANE_BENCH_OUT/batch_texts
if [ ! -s "$textdir/part009.txt" ]; then
  mkdir -p "$textdir"
  for db in "$dbdir"/*.db; do
    sqlite3 "$db" "SELECT text FROM source_chunks ORDER BY sequence" >"$textdir/$(basename "$db" .db).txt"
  done
fi

for word in the whale; do
  best_of 3 kwic_run "$KORVANE_BIN/korvane-cli" kwic "$word" "$dbdir"
  # GNU grep stops at the first match when its output is /dev/null: it writes to a file here.
  best_of 3 grep_run sh -c 'grep -o -w "$1" "$2"/part*.txt >"$3"' grep "$word" "$textdir" \
    "$KORVANE_BENCH_OUT/grep.out"
  hits=$("$KORVANE_BIN/korvane-cli" kwic "$word" "$dbdir" | wc -l)
  verdict=$(awk -v a="${kwic_run% *}" -v b="${grep_run% *}" 'BEGIN{ print (a <= 1.5 * b ? "goal met" : "goal MISSED") }')
  row "kwic '$word', 100 MB in 10 entities" "${kwic_run% *}" "grep -o -w" "${grep_run% *}" \
    "${kwic_run#* }" "$hits occurrences with 40 characters each side; goal: ratio at most 1.5, $verdict"
done

best_of 3 plain_run "$KORVANE_BIN/korvane-cli" batch "$dbdir"
best_of 3 verify_run "$KORVANE_BIN/korvane-cli" batch --verify "$dbdir"
verdict=$(awk -v a="${verify_run% *}" -v b="${plain_run% *}" 'BEGIN{ print (a <= 1.1 * b ? "goal met" : "goal MISSED") }')
row "batch --verify, 100 MB in 10 entities" "${verify_run% *}" "korvane-cli batch" "${plain_run% *}" \
  "${verify_run#* }" "one SHA-256 over the text read anyway; goal: ratio at most 1.1, $verdict"
best_of 3 csv_run "$KORVANE_BIN/korvane-cli" batch --csv "$KORVANE_BENCH_OUT/corpus_csv" "$dbdir"
row "batch --csv (dispersion, association), 100 MB" "${csv_run% *}" "korvane-cli batch" "${plain_run% *}" \
  "${csv_run#* }" "every table written, with DP and the three association measures"
rm -rf "$KORVANE_BENCH_OUT/corpus_csv" "$KORVANE_BENCH_OUT/grep.out"
