# korvane-cli import of an entity written by the writer from each corpus: the whole read-only
# validation (stream every chunk, recount every symbol, SHA-256 of the source, preview) as one
# process, side by side with sha256sum over the same source text, which is the floor of the
# digest alone. Peak memory must stay flat from 20 MB to 100 MB: chunks are streamed through
# one reused buffer.
first_peak=""
for mb in 20 100; do
  var=KORVANE_CORPUS_$mb
  corpus=${!var}
  db=$KORVANE_BENCH_OUT/import_${mb}mb.db
  source_text=$KORVANE_BENCH_OUT/import_${mb}mb_source.txt
  rm -f "$db" "$db-wal" "$db-shm"
  "$KORVANE_BIN/bench_writer" "$corpus" "$db" >/dev/null

  # The peer reads exactly the stored source, checked against the stored digest.
  sqlite3 -newline '' "$db" "SELECT text FROM source_chunks ORDER BY sequence" >"$source_text"
  stored=$(sqlite3 "$db" "SELECT value FROM metadata WHERE key = 'source_sha256'")
  read -r digest _ < <(sha256sum "$source_text")
  [ "$digest" = "$stored" ] || { echo "bench import: extracted source does not match its digest" >&2; exit 1; }
  bytes=$(stat -c %s "$source_text")
  chars=$(sqlite3 "$db" "SELECT value FROM metadata WHERE key = 'character_count'")

  # Exit status 0 is integrity PASS.
  "$KORVANE_BIN/korvane-cli" import "$db" >/dev/null ||
    { echo "bench import: $db does not validate" >&2; exit 1; }
  best_of 5 ours "$KORVANE_BIN/korvane-cli" import "$db"
  best_of 5 peer sha256sum "$source_text"

  peak=${ours#* }
  [ -n "$first_peak" ] || first_peak=$peak
  growth=$(awk -v a="$peak" -v b="$first_peak" 'BEGIN{ printf "%.2fx of 20 MB peak", a / b }')
  row "korvane-cli import, ${mb} MB entity" "${ours% *}" "sha256sum (same text)" "${peer% *}" "$peak" \
    "$(mb_per_s "$bytes" "${ours% *}"); $chars chars; $growth; goal: ratio <= 1"
  rm -f "$db" "$db-wal" "$db-shm" "$source_text"
done
