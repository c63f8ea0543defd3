# Document ingestion, whole process (korvane-cli ingest: read, clean, count, write, commit):
# text corpora of 20, 100 and 200 MB beside the floor of what the format must do with them, two
# synced copies of the file (the text goes to the log and again to the database, each synced),
# and beside sha256sum and wc reading the same bytes; and the readers' 400-page PDF beside
# pdftotext. Goals: text at most 1.3 times the floor at 100 and 200 MB, with peak memory under
# 64 MB at every size; PDF at most 1.3 times pdftotext.
big200=$KORVANE_BENCH_OUT/corpus_200mb.txt
[ -s "$big200" ] || cat "$KORVANE_CORPUS_100" "$KORVANE_CORPUS_100" >"$big200"
db=$KORVANE_BENCH_OUT/ingest_bench.db
copy_a=$KORVANE_BENCH_OUT/ingest_floor_a.txt
copy_b=$KORVANE_BENCH_OUT/ingest_floor_b.txt
clean_db() { rm -f "$db" "$db-wal" "$db-shm" "$db-journal"; }
clean_copies() { rm -f "$copy_a" "$copy_b"; }
trap 'clean_db; clean_copies' EXIT

for mb in 20 100 200; do
  if [ "$mb" = 200 ]; then corpus=$big200; else corpus_var=KORVANE_CORPUS_$mb; corpus=${!corpus_var}; fi
  bytes=$(stat -L -c %s "$corpus")
  # The ingestion and the floor take turns, each from a clean slate (no database or copy left
  # to delete inside the timing), so that the machine's moods fall on both alike.
  ingest_run="" floor_run=""
  for _ in 1 2 3; do
    clean_db
    measure r "$KORVANE_BIN/korvane-cli" ingest "$corpus" "$db"
    if [ -z "$ingest_run" ] || awk -v a="${r% *}" -v b="${ingest_run% *}" 'BEGIN{exit !(a<b)}'; then ingest_run=$r; fi
    clean_copies
    measure r bash -c 'dd if="$1" of="$2" bs=1M conv=fsync status=none && dd if="$1" of="$3" bs=1M conv=fsync status=none' \
      floor "$corpus" "$copy_a" "$copy_b"
    if [ -z "$floor_run" ] || awk -v a="${r% *}" -v b="${floor_run% *}" 'BEGIN{exit !(a<b)}'; then floor_run=$r; fi
  done
  clean_copies
  chars=$(sqlite3 "$db" "SELECT value FROM metadata WHERE key='character_count'" 2>/dev/null || echo "?")
  clean_db
  best_of 3 sha_run sha256sum "$corpus"
  best_of 3 wc_run wc -lwm "$corpus"
  peak_kib=${ingest_run#* }
  memory=$(awk -v m="$peak_kib" 'BEGIN{ print (m < 65536 ? "memory goal met" : "memory goal MISSED") }')
  if [ "$mb" = 20 ]; then
    verdict="no time goal at this size, $memory"
  else
    verdict=$(awk -v a="${ingest_run% *}" -v b="${floor_run% *}" \
      'BEGIN{ print (a <= 1.3 * b ? "time goal met" : "time goal MISSED") }')
    verdict="goal: ratio at most 1.3, $verdict, $memory"
  fi
  row "ingest TXT, ${mb} MB corpus (korvane-cli ingest)" "${ingest_run% *}" \
    "two synced copies (dd conv=fsync)" "${floor_run% *}" "$peak_kib" \
    "$(mb_per_s "$bytes" "${ingest_run% *}"), $chars chars; $verdict"
  row "ingest TXT, ${mb} MB corpus, against sha256sum" "${ingest_run% *}" "sha256sum" "${sha_run% *}" \
    "$peak_kib" "sha256sum reads and digests the same bytes"
  row "ingest TXT, ${mb} MB corpus, against wc" "${ingest_run% *}" "wc -lwm" "${wc_run% *}" \
    "$peak_kib" "wc counts lines, words and characters without storing anything"
done

pdf=$KORVANE_BENCH_OUT/readers_400_pages.pdf
[ -s "$pdf" ] || "$KORVANE_BIN/bench_readers" makepdf "$KORVANE_CORPUS_20" "$pdf" 400
clean_db
best_of 5 pdf_run "$KORVANE_BIN/korvane-cli" ingest "$pdf" "$db"
clean_db
best_of 5 peer_run pdftotext "$pdf" -
verdict=$(awk -v a="${pdf_run% *}" -v b="${peer_run% *}" 'BEGIN{ print (a <= 1.3 * b ? "goal met" : "goal MISSED") }')
row "ingest PDF, 400 pages (korvane-cli ingest)" "${pdf_run% *}" "pdftotext" "${peer_run% *}" \
  "${pdf_run#* }" "goal: ratio at most 1.3, $verdict"
