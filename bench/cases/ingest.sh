# Document ingestion, whole process (korvane-cli ingest: read, clean, count, write, commit):
# text corpora of 20, 100 and 200 MB beside sha256sum and wc reading the same bytes, and the readers'
# 400-page PDF beside pdftotext. Goals: text no slower than sha256sum with peak memory under
# 64 MB at every size; PDF at most 1.5 times pdftotext.
big200=$KORVANE_BENCH_OUT/corpus_200mb.txt
[ -s "$big200" ] || cat "$KORVANE_CORPUS_100" "$KORVANE_CORPUS_100" >"$big200"
db=$KORVANE_BENCH_OUT/ingest_bench.db
clean_db() { rm -f "$db" "$db-wal" "$db-shm" "$db-journal"; }

for mb in 20 100 200; do
  if [ "$mb" = 200 ]; then corpus=$big200; else corpus_var=KORVANE_CORPUS_$mb; corpus=${!corpus_var}; fi
  bytes=$(stat -L -c %s "$corpus")
  clean_db
  best_of 3 ingest_run "$KORVANE_BIN/korvane-cli" ingest "$corpus" "$db"
  chars=$(sqlite3 "$db" "SELECT value FROM metadata WHERE key='character_count'" 2>/dev/null || echo "?")
  clean_db
  best_of 3 sha_run sha256sum "$corpus"
  best_of 3 wc_run wc -lwm "$corpus"
  peak_kib=${ingest_run#* }
  verdict=$(awk -v a="${ingest_run% *}" -v b="${sha_run% *}" -v m="$peak_kib" \
    'BEGIN{ printf "%s, %s", (a <= b ? "time goal met" : "time goal MISSED"), (m < 65536 ? "memory goal met" : "memory goal MISSED") }')
  row "ingest TXT, ${mb} MB corpus (korvane-cli ingest)" "${ingest_run% *}" "sha256sum" "${sha_run% *}" \
    "$peak_kib" "$(mb_per_s "$bytes" "${ingest_run% *}"), $chars chars; $verdict"
  row "ingest TXT, ${mb} MB corpus, against wc" "${ingest_run% *}" "wc -lwm" "${wc_run% *}" \
    "$peak_kib" "wc counts lines, words and characters without storing anything"
done

pdf=$KORVANE_BENCH_OUT/readers_400_pages.pdf
[ -s "$pdf" ] || "$KORVANE_BIN/bench_readers" makepdf "$KORVANE_CORPUS_20" "$pdf" 400
clean_db
best_of 5 pdf_run "$KORVANE_BIN/korvane-cli" ingest "$pdf" "$db"
clean_db
best_of 5 peer_run pdftotext "$pdf" -
verdict=$(awk -v a="${pdf_run% *}" -v b="${peer_run% *}" 'BEGIN{ print (a <= 1.5 * b ? "goal met" : "goal MISSED") }')
row "ingest PDF, 400 pages (korvane-cli ingest)" "${pdf_run% *}" "pdftotext" "${peer_run% *}" \
  "${pdf_run#* }" "goal: ratio at most 1.5, $verdict"
