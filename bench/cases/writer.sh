# The entity database writer over the corpora: 1,048,576-character chunks, one transaction.
# Peak memory must stay flat from 20 MB to 100 MB: the writer keeps counts, not text. The
# peer stores the same bytes as one value, with no counting: the floor of the storage cost.
peer_note="sqlite3 readfile()"
first_peak=""
for mb in 20 100; do
  var=KORVANE_CORPUS_$mb
  corpus=${!var}
  bytes=$(stat -L -c %s "$corpus")
  out=$KORVANE_BENCH_OUT/writer_${mb}mb.db

  read -r total wsecs _ chars chunks < <("$KORVANE_BIN/bench_writer" "$corpus" "$out")
  measure run "$KORVANE_BIN/bench_writer" "$corpus" "$out"
  rm -f "$out" "$out-wal" "$out-shm" "$out-journal"

  peer_run="-"
  if command -v sqlite3 >/dev/null; then
    peer_db=$KORVANE_BENCH_OUT/writer_peer.db
    rm -f "$peer_db"
    measure peer_run sqlite3 "$peer_db" "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; CREATE TABLE t(x); INSERT INTO t VALUES (CAST(readfile('$corpus') AS TEXT));"
    rm -f "$peer_db" "$peer_db-wal" "$peer_db-shm"
  fi

  peak=${run#* }
  [ -n "$first_peak" ] || first_peak=$peak
  growth=$(awk -v a="$peak" -v b="$first_peak" 'BEGIN{ printf "%.2fx of 20 MB peak", a / b }')
  row "writer, ${mb} MB corpus, 1,048,576-char chunks" "$total" "$peer_note" "${peer_run% *}" "$peak" \
    "$(mb_per_s "$bytes" "$total") whole, $(mb_per_s "$bytes" "$wsecs") in writer; $chunks chunks; $growth"
done
