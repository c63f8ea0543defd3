# The document readers: a text corpus through iter_text_file beside sha256sum reading the same
# bytes, and a PDF of 400 Courier pages (60 lines each) through iter_pdf_file beside pdftotext.
for mb in 20 100; do
  corpus_var=KORVANE_CORPUS_$mb
  corpus=${!corpus_var}
  bytes=$(stat -L -c %s "$corpus")  # the corpora may be symbolic links
  read -r secs _ chars pieces < <("$KORVANE_BIN/bench_readers" text "$corpus")
  best_of 3 text_run "$KORVANE_BIN/bench_readers" text "$corpus"
  best_of 3 sha_run sha256sum "$corpus"
  row "iter_text_file, ${mb} MB corpus (whole process)" "${text_run% *}" "sha256sum" "${sha_run% *}" \
    "${text_run#* }" "in-process $(mb_per_s "$bytes" "$secs"), $chars chars, $pieces pieces"
done

pdf=$KORVANE_BENCH_OUT/readers_400_pages.pdf
[ -s "$pdf" ] || "$KORVANE_BIN/bench_readers" makepdf "$KORVANE_CORPUS_20" "$pdf" 400
read -r pdf_secs pages pdf_chars < <("$KORVANE_BIN/bench_readers" pdf "$pdf")
best_of 5 pdf_run "$KORVANE_BIN/bench_readers" pdf "$pdf"
best_of 5 peer_run pdftotext "$pdf" -
row "iter_pdf_file, $pages pages (whole process)" "${pdf_run% *}" "pdftotext" "${peer_run% *}" \
  "${pdf_run#* }" "in-process ${pdf_secs} s, $pdf_chars chars; goal: ratio at most 1.5"
